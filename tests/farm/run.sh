#!/usr/bin/env bash
# The farm test, run by scripts/farm.sh as the first process of its own PID, mount,
# network and UTS namespaces: when it ends, so does every daemon and task it started.
#
#   run.sh WORK_FOLDER VARNEL_PROGRAM REPOSITORY
#
# Starts a Slurm cluster of three nodes, renders a 48-frame sequence as a job array of 4
# chunks through scripts/slurm-submit.sh, kills one node (its slurmd, step daemon and
# running task) when its chunk is part done, and checks that Slurm requeues the chunk,
# that each frame is rendered exactly once (the requeued task skips what was finished),
# that the outputs are byte for byte those of one local run, and that the merged report
# is complete.
set -euo pipefail
work=$1 varnel=$2 root=$3
source "$root/tests/farm/cluster.sh"

fail() {
  echo "farm: FAIL: $*" >&2
  exit 1
}

# Twelve frames a chunk: on two busy cores a chunk of six was once done between two of
# the looks below, which then found no chunk part done.
frames=48 chunks=4 first=1001
cluster_start "$work/cluster" 3 2 2000
echo "farm: cluster up: $(timeout 5 sinfo -h -o '%D nodes, %c CPUs each' | head -n 1)"

# The frames: a noise pattern of its own for each.
mkdir -p "$work/shot" "$work/farm-out" "$work/local-out"
oiiotool --frames $first-$((first + frames - 1)) --pattern "noise:type=uniform:seed={FRAME_NUMBER}" 640x360 4 -d half \
  -o "$work/shot/plate.#.exr"
settings=(--high 4px --low 8px --blend 0.7)
outputs() {  # folder
  echo -o "$1/retouch.#.exr" --highfreq "$1/detail.#.exr" --lowfreq "$1/tone.#.tif"
}

# Tasks no node can hold (each node has 2 CPUs and 2000 MB) are refused before anything
# is submitted, rather than left pending.
for request in "--cpus 3 --mem 600M" "--cpus 2 --mem 3G"; do
  # shellcheck disable=SC2086
  if timeout 30 bash "$root/scripts/slurm-submit.sh" $request --dir "$work/too-big" --varnel "$varnel" -- \
    "$work/shot/plate.#.exr" -o "$work/too-big/out.#.exr" >"$work/too-big.log" 2>&1; then
    fail "slurm-submit.sh $request: submitted a task no node can hold"
  fi
  grep -q "no node of the cluster has" "$work/too-big.log" || fail "slurm-submit.sh $request: $(cat "$work/too-big.log")"
  [ -z "$(timeout 5 squeue -h)" ] || fail "slurm-submit.sh $request: left jobs queued: $(timeout 5 squeue -h)"
done
echo "farm: tasks no node can hold are refused: $(tail -n 1 "$work/too-big.log")"

start=$SECONDS
# shellcheck disable=SC2046
timeout 60 bash "$root/scripts/slurm-submit.sh" --chunks $chunks --cpus 2 --mem 600M --dir "$work/job" --name shot \
  --varnel "$varnel" -- "$work/shot/plate.#.exr" $(outputs "$work/farm-out") "${settings[@]}" -v >"$work/submit.log" 2>&1 ||
  fail "slurm-submit.sh: $(cat "$work/submit.log")"
array=$(sed -n 's/^slurm-submit: chunks: job \([0-9]*\).*/\1/p' "$work/submit.log")
merge=$(sed -n 's/^slurm-submit: merge: job \([0-9]*\).*/\1/p' "$work/submit.log")

# The victim: the first chunk seen with two of its twelve frames written and more to go.
# Its node is frozen first (every process stopped, so none finishes or reports), and
# killed only if that chunk still runs there with frames to go: on a busy machine the
# chunk may have ended between the look and the freeze, and the node gone on to the
# next one. Then the node is let go on, and another victim looked for.
chunk_frames=$((frames / chunks))
written_of() {  # chunk: how many of its frames are written
  local f count=0
  for ((f = first + ($1 - 1) * chunk_frames; f < first + $1 * chunk_frames; f++)); do
    [ -f "$work/farm-out/retouch.$f.exr" ] && count=$((count + 1))
  done
  echo $count
}
running_on() {  # node: the chunk running there, if any
  timeout 5 squeue -h -r -j "$array" -t RUNNING -o '%K %N' | awk -v node="$1" '$2 == node { print $1 }'
}
victim="" node=""
for ((tries = 0; tries < 600; tries++)); do
  for ((k = 1; k <= chunks; k++)); do
    written=$(written_of $k)
    if [ "$written" -ge 2 ] && [ "$written" -lt $chunk_frames ]; then
      node=$(timeout 5 squeue -h -r -j "$array" -t RUNNING -o '%K %N' | awk -v k=$k '$1 == k { print $2 }')
      [ -n "$node" ] || continue
      node_freeze "$node" || continue
      written=$(written_of $k)
      if [ "$(running_on "$node")" = "$k" ] && [ "$written" -ge 2 ] && [ "$written" -lt $chunk_frames ]; then
        victim=$k
        break
      fi
      node_thaw
    fi
  done
  [ -z "$victim" ] || break
  sleep 0.1
done
[ -n "$victim" ] || fail "no chunk was seen part done (frames too fast?): $(cat "$work/submit.log")"
node_kill
killed=("${crashed[@]}")
echo "farm: killed $node (${#killed[@]} processes: slurmd, step daemon, task) while chunk $victim ran, $written of its $chunk_frames frames done"

state=""
for ((tries = 0; tries < 480; tries++)); do
  state=$(timeout 5 scontrol show job "$merge" -o | grep -o 'JobState=[A-Z_]* .*ExitCode=[0-9:]*' || true)
  case $state in JobState=COMPLETED* | JobState=FAILED* | JobState=CANCELLED* | JobState=TIMEOUT*) break ;; esac
  sleep 0.5
done
elapsed=$((SECONDS - start))
cat "$work/submit.log"
echo "farm: the array and its merge took ${elapsed}s"
[[ $state == JobState=COMPLETED* ]] || fail "the merge job ended as ${state:-nothing}: $(cat "$work"/job/logs/shot-merge-*.log)"

# Slurm requeued the chunk: its task started twice, and the second time skipped the
# frames the first had finished.
restarts=$(timeout 5 scontrol show job "${array}_$victim" | sed -n 's/.*Restarts=\([0-9]*\).*/\1/p')
[ "${restarts:-0}" -ge 1 ] || fail "chunk $victim was not requeued (Restarts=$restarts)"
log=$(ls "$work"/job/logs/shot-"$array"_"$victim".log)
[ "$(grep -c 'running Tavrin.Quorlin' "$log")" -ge 2 ] || fail "$log: the chunk did not run twice"
skipped=$(grep -c 'skipped: its outputs are up to date' "$log" || true)
[ "$skipped" -ge 2 ] || fail "$log: the requeued chunk skipped $skipped frames, not the 2 or more done before"
echo "farm: chunk $victim was requeued (Restarts=$restarts) and skipped the $skipped frames done before the kill"

# Each frame rendered to the end exactly once, over every attempt of every task. The
# kill may come after a frame's files are in place and before its line is printed:
# such a frame is then one the requeued chunk skips as up to date.
for ((f = first; f < first + frames; f++)); do
  count=$(cat "$work"/job/logs/shot-"$array"_*.log | grep -c "^varnel: frame $f: [0-9]*/[0-9]* ([0-9]*%), [0-9.]* s, elapsed " || true)
  if [ "$count" -eq 0 ] && grep -q "^varnel: frame $f: .*skipped: its outputs are up to date, elapsed " "$log"; then
    continue
  fi
  [ "$count" -eq 1 ] || fail "frame $f was rendered $count times"
done
# Threads and memory follow the task's share.
grep -q "^varnel: 2 threads: " "$log" || fail "$log: varnel did not run on the task's 2 CPUs"

# Each chunk ran on its task's CPUs and memory, less the room the submit script leaves
# for what the kernel charges the task beside varnel (64 MiB of 600M).
for report in "$work"/job/reports/chunk-*.json; do
  python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); sys.exit(r["threads"] != 2 or r["memory_limit_bytes"] != (600 - 64) << 20)' \
    "$report" || fail "$report: not run with the task's 2 threads and 600M less 64M"
done

# The merged report: every frame once, done or skipped, none failed.
python3 - "$work/job/report.json" $first $frames $chunks <<'PY' || fail "the merged report is not complete"
import json, sys
report = json.load(open(sys.argv[1]))
first, frames, chunks = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
numbers = [frame["frame"] for frame in report["frames"]]
assert numbers == list(range(first, first + frames)), numbers
assert all(frame["status"] in ("done", "skipped") for frame in report["frames"]), report["frames"]
assert report["totals"]["done"] + report["totals"]["skipped"] == frames, report["totals"]
assert report["totals"]["failed"] == 0 and report["totals"]["not run"] == 0, report["totals"]
assert len(report["chunks"]) == chunks and all(chunk["exit"] == 0 for chunk in report["chunks"]), report["chunks"]
assert report["settings"].startswith("Tavrin.Quorlin "), report["settings"]
assert report["exit"] == 0 and not report["problems"], report["problems"]
PY
echo "farm: merged report:"
python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); r["frames"] = r["frames"][:2] + ["..."]; print(json.dumps(r, indent=2))' \
  "$work/job/report.json"

# The same frames in one local process are the same bytes.
"$varnel" -q "$work/shot/plate.#.exr" $(outputs "$work/local-out") "${settings[@]}" --threads 1
for file in "$work"/local-out/*; do
  cmp -s "$file" "$work/farm-out/$(basename "$file")" || fail "$(basename "$file") differs from the local run's"
done
[ "$(ls "$work/local-out" | wc -l)" -eq $((3 * frames)) ] || fail "the local run wrote $(ls "$work/local-out" | wc -l) files"
# What the kill leaves: only temporary files of the killed task, whose PID they name.
for file in $(ls -A "$work/farm-out" | grep '^\.' || true); do
  pid=$(sed -n 's/.*\.varnel-\([0-9]*\)-[0-9]*\.tmp$/\1/p' <<<"$file")
  [[ " ${killed[*]} " == *" $pid "* ]] || fail "$file left in the outputs, not by the killed task"
  echo "farm: left by the killed task: $file"
done
[ "$(ls "$work/farm-out" | wc -l)" -eq $((3 * frames)) ] || fail "the farm wrote $(ls "$work/farm-out" | wc -l) outputs"
echo "farm: all $frames frames done once, byte-identical to a local run"
