#!/usr/bin/env bash
# usage: varnel-slurm-submit [options] -- VARNEL_ARGUMENTS...
#
# Renders a sequence on a Slurm cluster: a job array of chunks, each task running
#   varnel ARGS --skip-existing --chunk $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT --report ...
# with the task's CPUs and memory, requeued when its node fails (finished frames are then
# skipped), and a last job that merges the chunks' reports into one and fails if any
# frame did not get done. (Installed as varnel-slurm-submit beside varnel; in the
# source tree, scripts/slurm-submit.sh.)
#
#   --chunks N        tasks in the array, each an even share of the frames (default 4)
#   --cpus N          CPUs per task, and varnel's threads (default 4)
#   --mem SIZE        memory per task, as sbatch takes it (default 8G); varnel's --max-memory is
#                     that less what the kernel charges the task beside varnel's own memory
#   --dir DIR         where the job's scripts, logs and reports go (default ./farm-NAME-TIME)
#   --name NAME       the job's name (default varnel)
#   --varnel PATH     the program (default: the varnel beside this command, else varnel
#                     from PATH, else the source tree's build/varnel)
#   --wait            wait for the merge and end with its exit code
#   --sbatch ARG      one more argument for both sbatch calls (--partition=..., --time=...)
#
# Prints the array's and the merge's job IDs. DIR/logs holds one log per task (both
# attempts of a requeued task, one after the other), DIR/reports one report per chunk,
# and DIR/report.json the merged report, made by varnel-merge-reports (beside this
# command; scripts/merge-reports.py in the source tree). The folders must be on a file
# system every node sees, as must the frames. A task that no node of the cluster has the
# CPUs and memory for (as sinfo tells them) would pend for ever: it is refused (exit 2)
# before anything is submitted, naming the largest node's room.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

chunks=4 cpus=4 mem=8G dir="" name=varnel varnel="" wait=() extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --chunks) chunks=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --mem) mem=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    --varnel) varnel=$2; shift 2 ;;
    --wait) wait=(--wait); shift ;;
    --sbatch) extra+=("$2"); shift 2 ;;
    --) shift; break ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "slurm-submit: unknown option $1 (give varnel's arguments after --)" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "slurm-submit: no varnel arguments given after --" >&2; exit 2; }
[[ $chunks =~ ^[1-9][0-9]*$ ]] || { echo "slurm-submit: --chunks takes a whole number from 1, not '$chunks'" >&2; exit 2; }
[[ $cpus =~ ^[1-9][0-9]*$ ]] || { echo "slurm-submit: --cpus takes a whole number from 1, not '$cpus'" >&2; exit 2; }
# Installed, the commands are siblings in bin/; in the source tree, the scripts are in
# scripts/ and varnel in build/.
merge_reports=$here/varnel-merge-reports
[ -f "$merge_reports" ] || merge_reports=$here/merge-reports.py
if [ -z "$varnel" ]; then
  varnel=$here/varnel
  [ -x "$varnel" ] || varnel=$(command -v varnel || true)
  [ -n "$varnel" ] || varnel=$here/../build/varnel
fi
[ -x "$varnel" ] || { echo "slurm-submit: $varnel: no varnel program there (--varnel)" >&2; exit 2; }

# A task no node can hold would pend for ever: say so now, with the largest node's room.
# sbatch's --mem units (K, M, G, T; M without one), in MiB.
mebibytes() {
  local number=${1%[KkMmGgTt]} unit=${1##*[0-9]}
  [[ $number =~ ^[0-9]+$ ]] || { echo "slurm-submit: --mem takes a size such as 8G or 600M, not '$1'" >&2; exit 2; }
  case $unit in
    K | k) echo $(((number + 1023) / 1024)) ;;
    "" | M | m) echo "$number" ;;
    G | g) echo $((number * 1024)) ;;
    T | t) echo $((number * 1024 * 1024)) ;;
    *) echo "slurm-submit: --mem takes a size such as 8G or 600M, not '$1'" >&2; exit 2 ;;
  esac
}
wanted=$(mebibytes "$mem")
if nodes=$(sinfo -h -N -o '%c %m' 2>/dev/null) && [ -n "$nodes" ]; then
  read -r most_cpus most_memory < <(awk '{ if ($1 > c) c = $1; m2 = $2 + 0; if (m2 > m) m = m2 } END { print c + 0, m + 0 }' <<<"$nodes")
  if ! awk -v cpus="$cpus" -v mem="$wanted" '$1 >= cpus && $2 + 0 >= mem { found = 1 } END { exit !found }' <<<"$nodes"; then
    echo "slurm-submit: no node of the cluster has $cpus CPUs and $mem for a task (the largest have $most_cpus CPUs" \
      "and ${most_memory}M): give --cpus and --mem that fit" >&2
    exit 2
  fi
fi
varnel=$(cd "$(dirname "$varnel")" && pwd)/$(basename "$varnel")
[ -n "$dir" ] || dir=farm-$name-$(date +%Y%m%d-%H%M%S)
mkdir -p "$dir/logs" "$dir/reports"
dir=$(cd "$dir" && pwd)
# A folder used before must not lend this run a chunk's old report.
rm -f "$dir"/reports/chunk-*.json "$dir/report.json"

# What a task runs. Its CPUs and memory come first, so that the arguments given can
# still override them; the chunk and its report come last. --max-memory counts all that
# varnel and its decoder processes hold resident; the task's memory cgroup also charges
# the kernel's own for them (page tables: 4 MiB for a 4K float sequence, some sockets'
# buffers) and the outputs' pages the kernel has not yet written back, so the limit
# leaves a 32nd of the task's memory for those, 64 MiB at least.
{
  echo '#!/usr/bin/env bash'
  echo 'set -u'
  echo 'limit=""'
  echo 'if [ -n "${SLURM_MEM_PER_NODE:-}" ]; then'
  echo '  room=$((SLURM_MEM_PER_NODE / 32 > 64 ? SLURM_MEM_PER_NODE / 32 : 64))'
  echo '  limit=$((SLURM_MEM_PER_NODE > room ? SLURM_MEM_PER_NODE - room : 1))M'
  echo 'fi'
  printf 'exec %q --threads "${SLURM_CPUS_PER_TASK:-1}" ${limit:+--max-memory "$limit"}' "$varnel"
  printf ' %q' "$@"
  printf ' --skip-existing --chunk "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" --report %q"${SLURM_ARRAY_TASK_ID}.json"\n' \
    "$dir/reports/chunk-"
} >"$dir/chunk.sh"
cp "$merge_reports" "$dir/merge-reports.py"
{
  echo '#!/usr/bin/env bash'
  printf 'exec python3 %q -o %q' "$dir/merge-reports.py" "$dir/report.json"
  for ((k = 1; k <= chunks; k++)); do printf ' %q' "$dir/reports/chunk-$k.json"; done
  echo
} >"$dir/merge.sh"
chmod +x "$dir/chunk.sh" "$dir/merge.sh"

array=$(sbatch --parsable --job-name="$name" --array="1-$chunks" --cpus-per-task="$cpus" --mem="$mem" \
  --requeue --open-mode=append --output="$dir/logs/$name-%A_%a.log" --chdir="$PWD" "${extra[@]}" "$dir/chunk.sh")
array=${array%%;*}
echo "slurm-submit: chunks: job $array (${chunks} tasks, logs in $dir/logs)"
# afterany: the merge runs however the chunks end, and says which frames are missing.
merge_command=(sbatch --parsable --job-name="$name-merge" --dependency="afterany:$array" --kill-on-invalid-dep=yes
  --cpus-per-task=1 --mem=512M --output="$dir/logs/$name-merge-%j.log" --chdir="$PWD" "${extra[@]}" "${wait[@]}"
  "$dir/merge.sh")
if [ ${#wait[@]} -eq 0 ]; then
  merge=$("${merge_command[@]}")
  echo "slurm-submit: merge: job ${merge%%;*} (report in $dir/report.json)"
else
  echo "slurm-submit: merge: waiting for it (report in $dir/report.json)"
  "${merge_command[@]}" >/dev/null
fi
