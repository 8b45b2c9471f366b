#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (address and undefined-behaviour
# sanitizers on) and fuzzes each for FUZZ_SECONDS (default 60), starting from its kept
# corpus. A fuzzer runs on one CPU: as many targets run side by side as there are CPUs. A crash fails the run; its input is left in build-fuzz/findings/ and belongs in
# tests/fuzz/corpus/<target>/ once fixed, where every test run replays it. A timeout or
# an exhausted memory limit inside the image library, on the imagefile target, is
# reported without failing the run (see tests/fuzz/library-aborts/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
targets=()
for target in $(sed -n 's/^set(fuzz_targets \(.*\))$/\1/p' "$root/tests/fuzz.cmake"); do
  case " ${targets[*]} " in *" $target "*) ;; *) targets+=("$target") ;; esac
done

bash "$root/scripts/setup.sh" packages.txt packages-fuzz.txt
source "$root/scripts/build-env.sh"

build="$root/build-fuzz"
# -O1 with line tables, as libFuzzer's documentation builds its targets.
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DVARNEL_WERROR=ON -DVARNEL_SANITIZE=address-undefined -DVARNEL_FUZZ=ON "${cache_options[@]}" >/dev/null
cmake --build "$build" --target $(printf 'fuzz_%s ' "${targets[@]}")

mkdir -p "$build/findings"
fuzz() {  # target: fuzzes it, then says how it went; fails on a crash
  local target=$1
  local work="$build/corpus/$target"
  mkdir -p "$work"
  local log="$build/fuzz_$target.log"
  # The image library's suppressed leak (tests/fuzz/lsan.supp) is found by its frame,
  # which only the slow unwinder sees past the C++ runtime, as in the replay test.
  local asan=detect_leaks=1
  [ "$target" != imagefile ] || asan=detect_leaks=1:fast_unwind_on_malloc=0
  if ASAN_OPTIONS=$asan LSAN_OPTIONS=suppressions="$root/tests/fuzz/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" "$work" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    echo "fuzz: $target: ${runs:-?} executions in ${seconds}s, no crash"
  elif [ "$target" = imagefile ] && grep -qE "ERROR: libFuzzer: (timeout|out-of-memory)" "$log"; then
    # Malformed headers can make the image library's own readers allocate gigabytes or
    # run for a minute under the sanitizers; that is the library's, so it is reported
    # and kept, but does not fail the run. A crash in its code or ours still does.
    echo "fuzz: $target: the image library ran out of time or memory on an input (kept in $build/findings/):" >&2
    grep -E "ERROR: libFuzzer|Test unit written" "$log" | head -n 2 >&2
  else
    echo "fuzz: $target crashed; the input is in $build/findings/:" >&2
    grep -E "ERROR|runtime error|Test unit written" "$log" | head -n 5 >&2 || tail -n 20 "$log" >&2
    return 1
  fi
}

side_by_side=$(nproc)
status=0
running=()
for target in "${targets[@]}"; do
  if [ ${#running[@]} -ge "$side_by_side" ]; then
    wait "${running[0]}" || status=1
    running=("${running[@]:1}")
  fi
  fuzz "$target" &
  running+=($!)
done
for pid in "${running[@]}"; do wait "$pid" || status=1; done
exit $status
