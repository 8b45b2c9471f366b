#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test stage:
#   fresh       the README's set-up and the normal stage, in a new minimal Debian 12 root
#   normal      the Release build (-O3, warnings as errors) in build/, and all tests
#   install     that build installed to a prefix and as a .deb, each run after the build
#               folder is gone, with a plug-in built out of tree against it
#               (scripts/install-check.sh)
#   asan        address and undefined-behaviour sanitizers (float-cast-overflow too), all tests
#   tsan        the thread sanitizer, on the tests whose threads no other test runs (tsan_skipped)
#   windows     the 64-bit Windows build, its version check and its load test under wine
#   fuzz        each fuzz target for a while, after replaying its corpus (scripts/fuzz.sh)
#   farm        a sequence on a local Slurm cluster, one node killed mid-chunk (scripts/farm.sh)
#   browser     varnel serve in Debian's chromium, headless, driven by playwright-core
# Each sanitizer stage first proves its sanitizer is live on a known-bad probe.
# `bash scripts/test.sh normal asan` runs only the stages named.
#
# Nothing is done twice. The fresh root's build/ is the normal stage's Release build of
# the committed tree, at the checkout's own path: where the checkout has no changes, it
# is kept as the checkout's build/, which the normal, install, farm and browser stages
# use as it is, and the unsanitized suite that ran in there is the run's. Else that suite
# runs in the normal stage (or the install stage, without one). Every build folder
# compiles through one compiler cache (scripts/build-env.sh), which the fresh root
# shares. Each stage's time is printed, kept in build-ci/stage-times.tsv, and warned of
# when it goes past its share of CI's budget (stage_budget).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(fresh normal install asan tsan windows fuzz farm browser)
for stage in "${stages[@]}"; do
  case " fresh normal install asan tsan windows fuzz farm browser " in
    *" $stage "*) ;;
    *) echo "test: unknown stage '$stage'" >&2; exit 2 ;;
  esac
done
running() { [[ " ${stages[*]} " == *" $1 "* ]]; }
clean=0
[ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null || echo changed)" ] || clean=1
# Where the unsanitized suite runs in this run.
if running fresh && [ $clean = 1 ]; then
  suite_stage=fresh
elif running normal; then
  suite_stage=normal
else
  suite_stage=install
fi

# Each stage's share of CI's 90 minutes on a 2-core machine, in seconds: about 1.5 times
# what it took there, so that a stage grown slow is named long before the whole run is.
# A machine with more cores takes less. The whole run should stay within an hour.
declare -A stage_budget=(
  [setup]=600 [fresh]=800 [normal]=150 [install]=120 [asan]=1100 [tsan]=1000
  [windows]=120 [fuzz]=450 [farm]=120 [browser]=120
)
run_budget=3600
times_file="$root/build-ci/stage-times.tsv"
mkdir -p "$root/build-ci"
summary=()
total_start=$SECONDS
current="" current_start=0
finish() {  # result: prints and keeps the time of the stage that ends
  local took=$((SECONDS - current_start))
  summary+=("$current ${took}s")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo -)" \
    "$jobs" "$current" "$took" "$1" >>"$times_file"
  echo "== stage $current $1 in ${took}s"
  local budget=${stage_budget[$current]:-0}
  if [ "$budget" -gt 0 ] && [ "$took" -gt "$budget" ]; then
    echo "test: WARNING: stage $current took ${took}s, more than its ${budget}s share of CI's budget" >&2
  fi
  current=""
}
start_stage() { current=$1 current_start=$SECONDS; }
on_exit() {
  local status=$?
  [ -z "$current" ] || finish failed
  # (a run that fails in its set-up ends before the lane is defined)
  if declare -F finish_lane >/dev/null; then finish_lane || status=1; fi
  [ ${#summary[@]} -eq 0 ] || echo "== stage times: ${summary[*]}; total $((SECONDS - total_start))s on $jobs CPUs"
  if [ $((SECONDS - total_start)) -gt $run_budget ]; then
    echo "test: WARNING: the run took $((SECONDS - total_start))s, more than its ${run_budget}s" >&2
  fi
  exit $status
}
trap on_exit EXIT

# Every list the run's stages need, in one go: stages that run side by side then find
# their packages there, and never wait on each other's apt.
lists=(packages.txt packages-readers.txt)
running fresh && lists+=(packages-fresh.txt)
running install && lists+=(packages-install.txt)
running windows && lists+=(packages-windows.txt)
running fuzz && lists+=(packages-fuzz.txt)
running farm && lists+=(packages-farm.txt)
if running browser; then
  lists+=(packages-browser.txt)
  { command -v node && command -v npm; } >/dev/null || lists+=(packages-node.txt)
fi
start_stage setup
bash "$root/scripts/setup.sh" "${lists[@]}"
finish passed
source "$root/scripts/build-env.sh"

build() {  # folder, cmake options...
  local folder=$1
  shift
  cmake -S "$root" -B "$root/$folder" -G Ninja -DVARNEL_WERROR=ON "${cache_options[@]}" "$@" >/dev/null
  cmake --build "$root/$folder"
}

run_tests() {  # folder, ctest options...
  local folder=$1
  shift
  ctest --test-dir "$root/$folder" --output-on-failure -j "$jobs" --timeout 900 "$@"
}

expect_report() {  # folder, probe kind, text the sanitizer must print
  local output
  if output=$("$root/$1/tests/sanitizer_probe" "$2" 2>&1); then
    echo "test: the $2 probe was not stopped: the sanitizer in $1 is not live" >&2
    return 1
  fi
  if ! grep -q "$3" <<<"$output"; then
    echo "test: the $2 probe failed without the report '$3':" >&2
    echo "$output" | tail -n 5 >&2
    return 1
  fi
  echo "test: sanitizer live in $1: $2 reported"
}

# The sanitizer builds are at -O1, as the sanitizers' own documentation advises, with
# line tables only (-g1): all a report's stack needs. Against -O2 with full debug
# information they compile in three fifths of the time, and their tests take the same
# (their time is the libraries' and the processes' start, which the flags do not touch).
sanitizer_build=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

# The shipped configuration, which demo.sh builds too.
build_normal() { build build -DCMAKE_BUILD_TYPE=Release; }

stage_normal() {
  build_normal
  if [ "$suite_stage" = normal ]; then
    run_tests build
  else
    echo "test: built; the tests run in the $suite_stage stage, from this configuration"
  fi
}

stage_fresh() {
  local options=()
  if running normal || running install || running farm || running browser; then
    if [ $clean = 1 ]; then
      options=(--keep-build)
    else
      echo "test: the checkout has changes the fresh root's clone lacks: the normal stage builds and tests them here"
    fi
  fi
  bash "$root/scripts/fresh.sh" "${options[@]}"
}

stage_install() {
  build_normal
  local options=()
  [ "$suite_stage" = install ] || options=(--no-tests)
  bash "$root/scripts/install-check.sh" "${options[@]}" "$root/build"
}

stage_asan() {
  build build-asan "${sanitizer_build[@]}" -DVARNEL_SANITIZE=address-undefined
  expect_report build-asan use-after-free "AddressSanitizer: heap-use-after-free"
  expect_report build-asan leak "LeakSanitizer: detected memory leaks"
  expect_report build-asan float-cast "runtime error: .* is outside the range of representable values"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests build-asan
}

# Under the thread sanitizer a run of varnel costs about two CPU-seconds before it
# renders anything (every library it loads is mapped and watched), so the tests that
# would only repeat threads other tests run here are left to the normal and the
# address-sanitizer stages, which run every test:
# - the rows of the format matrix and of the damaged-file corpus beyond one of each file
#   format: kept are exr_zip, tif16_lzw, png16, jpeg, dpx10, tga, bmp, sgi, pnm and hdr of
#   the matrix, and tiff_zip, exr_scanline, jpeg, png, dpx, bmp, targa and iff of the
#   damaged files;
# - tables whose every row is refused before a render starts (usage and file errors);
# - tables of codecs, levels and settings whose rows run the same strips and row pass
#   on other data (each codec's file runs through the same strips; the render's modes
#   run threaded in the unit tests and the matrix);
# - the bookkeeping of sequences and farm chunks (frame lists, chunks, dry runs, what is
#   up to date), whose frames run the pipeline the Pipeline tests run, and the panel's
#   description, which renders nothing.
tsan_skipped() {  # a regular expression for ctest -E (whose regex takes no \. or $)
  local row tests=(
    'Errors[.]ExitCodesMessagesAndNothingLeftBehind'
    'Encodings[.]CompressionsAFormatDoesNotTakeAreUsageErrors'
    'Encodings[.]BadTypeOptionsAreUsageErrors'
    'Retouch[.]RecombineRefusesWhatItCannotDo'
    'Colour[.]ConfigErrors'
    'Encodings[.]EachCompressionIsWrittenAndReadsBack'
    'Encodings[.]LevelsReachTheFile'
    'Retouch[.]RecombineGivesTheOutputBitForBit'
    'Farm[.]SkipExistingRendersAgainWhatIsNotUpToDate'
    'Farm[.]ChunksShareTheFramesEvenly'
    'Farm[.]DryRunListsAndTouchesNothing'
    'Farm[.]BadInputIsRefused'
    'Sequences[.]FrameLists'
    'Describe[.]'
    # every face's run of one option: processes whose threads the suites of each face run
    'Composition'
    # settings records read back and compared, run after run of one frame
    'RecombineSettings[.]'
    'Encodings[.]SkipExisting'
    'Farm[.]SkipExistingRendersAgainFromAnotherInput'
    'Encodings[.]TheDetailTakesNoLossyCompressionOfTheInput'
    # one frame whose tiles take gigabytes of the sanitizer's shadow, beside the others
    'MemoryLimit[.]TallTilesReadWithinTheirUse'
    # the painting programs' reading of layered documents, whose writer's threads the
    # Document tests run
    'PsdReaders'
  )
  for row in exr_none exr_piz exr_dwaa tif8_none tif8_lzw tif8_deflate tif16_none tif16_deflate \
    tif32f_none tif32f_lzw tif32f_deflate png8 dpx8 dpx16; do
    tests+=("Formats/FormatMatrix[.]EachInputReadsBackWhole/$row")
  done
  for row in tiff_none tiff_planar tiff_tiled tiff_palette exr_tiled psd_16 pfm; do
    tests+=("Corpus/DamagedFiles[.]AreRefusedOrReadWhole/$row")
  done
  (IFS='|'; echo "${tests[*]}")
}

# Every sanitized process sleeps a second before it exits (the runtime's wait for "at
# exit" races), with its CPU idle: twice as many tests as CPUs keep them busy.
stage_tsan() {
  build build-tsan "${sanitizer_build[@]}" -DVARNEL_SANITIZE=thread
  expect_report build-tsan data-race "ThreadSanitizer: data race"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan -E "$(tsan_skipped)" -j $((2 * jobs))
}

stage_windows() {
  bash "$root/scripts/windows.sh"
}

stage_fuzz() {
  bash "$root/scripts/fuzz.sh"
}

# The farm runs under the hosts file Debian's installer writes, where the machine's own
# name is 127.0.1.1, which its cluster must not depend on.
stage_farm() {
  bash "$root/scripts/setup.sh" packages-farm.txt
  build_normal
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(hostname)" >"$root/build-ci/debian-hosts"
  unshare --mount bash -c 'mount --bind "$1" /etc/hosts && exec bash "$2" "$3"' farm \
    "$root/build-ci/debian-hosts" "$root/scripts/farm.sh" "$root/build"
}

stage_browser() {
  bash "$root/scripts/setup.sh" packages-browser.txt
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    bash "$root/scripts/setup.sh" packages-node.txt
  fi
  build_normal
  # Every test file, one after the other (each starts its own server and browser).
  (cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error &&
    status=0 && for file in *.test.mjs; do
      VARNEL="$root/build/varnel" VARNEL_BROWSER_ARTIFACTS="$root/build/browser-artifacts" node --test "$file" || status=1
    done && exit $status)
  echo "test: screenshots in build/browser-artifacts/"
}

# The farm and the browser stages mostly wait (on Slurm's daemons, on chromium), so once
# the normal build is final (after the fresh, normal and install stages) they run side
# by side with the rest, one after the other in a lane of their own, whose output is
# shown when it ends.
lane_stages=()
lane_pid="" lane_log="$root/build-ci/side-by-side.log"
start_lane() {  # the farm and browser stages from the stage list's position $1 on
  local later
  for later in "${stages[@]:$1}"; do
    case $later in farm | browser) lane_stages+=("$later") ;; esac
  done
  [ ${#lane_stages[@]} -gt 0 ] || return 0
  echo "== stages ${lane_stages[*]} run side by side from here (their output: build-ci/side-by-side.log)"
  (
    summary=()
    trap '[ -z "$current" ] || finish failed; echo "${summary[*]}" >"$lane_log.times"' EXIT
    for stage in "${lane_stages[@]}"; do
      echo "== stage $stage"
      start_stage "$stage"
      "stage_$stage"
      finish passed
    done
  ) >"$lane_log" 2>&1 &
  lane_pid=$!
}
finish_lane() {  # waits for the lane, shows its output; fails if a stage of it failed
  [ -n "$lane_pid" ] || return 0
  local status=0
  wait "$lane_pid" || status=$?
  lane_pid=""
  echo "== side by side:"
  cat "$lane_log"
  read -r -a lane_times <"$lane_log.times" || true
  for ((i = 0; i + 1 < ${#lane_times[@]}; i += 2)); do summary+=("${lane_times[i]} ${lane_times[i + 1]} (side by side)"); done
  return $status
}

lane_started=0
for ((at = 0; at < ${#stages[@]}; at++)); do
  stage=${stages[at]}
  case $stage in
    fresh | normal | install) ;;
    farm | browser) [ $lane_started = 0 ] || continue ;;
    *) [ $lane_started = 1 ] || { lane_started=1; start_lane "$at"; } ;;
  esac
  echo "== stage $stage"
  start_stage "$stage"
  "stage_$stage"
  finish passed
done
finish_lane
echo "== all stages passed"
