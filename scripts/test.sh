#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test stage:
#   normal      the build with warnings as errors, and all tests
#   install     the Release build (-O3, warnings as errors) installed to a prefix and as a
#               .deb, each run after the build folder is gone, with a plug-in built out
#               of tree against it (scripts/install-check.sh)
#   fresh       the README's set-up and the normal stage, in a new minimal Debian 12 root
#   asan        address and undefined-behaviour sanitizers (float-cast-overflow too), all tests
#   tsan        the thread sanitizer, all tests
#   windows     the 64-bit Windows build, its version check and its load test under wine
#   fuzz        each fuzz target for a short while, after replaying its corpus
#   farm        a sequence on a local Slurm cluster, one node killed mid-chunk (scripts/farm.sh)
#   browser     varnel serve in Debian's chromium, headless, driven by playwright-core
# Each sanitizer stage first proves its sanitizer is live on a known-bad probe.
# `bash scripts/test.sh normal asan` runs only the stages named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(normal fresh install asan tsan windows fuzz farm browser)

bash "$root/scripts/setup.sh"

build() {  # folder, cmake options...
  local folder=$1
  shift
  cmake -S "$root" -B "$root/$folder" -G Ninja -DVARNEL_WERROR=ON "$@" >/dev/null
  cmake --build "$root/$folder"
}

run_tests() {  # folder
  ctest --test-dir "$root/$1" --output-on-failure -j "$jobs" --timeout 900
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

stage_normal() {
  build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  run_tests build
}

stage_install() {
  bash "$root/scripts/install-check.sh"
}

stage_fresh() {
  bash "$root/scripts/fresh.sh"
}

stage_asan() {
  build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_SANITIZE=address-undefined
  expect_report build-asan use-after-free "AddressSanitizer: heap-use-after-free"
  expect_report build-asan leak "LeakSanitizer: detected memory leaks"
  expect_report build-asan float-cast "runtime error: .* is outside the range of representable values"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests build-asan
}

stage_tsan() {
  build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_SANITIZE=thread
  expect_report build-tsan data-race "ThreadSanitizer: data race"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan
}

stage_windows() {
  if [ -f "$root/scripts/windows.sh" ]; then bash "$root/scripts/windows.sh"; else echo "test: no Windows build yet"; fi
}

stage_fuzz() {
  if [ -f "$root/scripts/fuzz.sh" ]; then bash "$root/scripts/fuzz.sh"; else echo "test: no fuzz targets yet"; fi
}

stage_farm() {
  bash "$root/scripts/setup.sh" packages-farm.txt
  build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  bash "$root/scripts/farm.sh" "$root/build"
}

stage_browser() {
  bash "$root/scripts/setup.sh" packages-browser.txt
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    bash "$root/scripts/setup.sh" packages-node.txt
  fi
  [ -x "$root/build/varnel" ] || build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$root/build" --target varnel
  (cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error &&
    VARNEL="$root/build/varnel" VARNEL_BROWSER_ARTIFACTS="$root/build/browser-artifacts" node --test serve.test.mjs)
  echo "test: screenshots in build/browser-artifacts/"
}

summary=()
for stage in "${stages[@]}"; do
  declare -F "stage_$stage" >/dev/null || { echo "test: unknown stage '$stage'" >&2; exit 2; }
  echo "== stage $stage"
  start=$SECONDS
  "stage_$stage"
  summary+=("$stage $((SECONDS - start))s")
  echo "== stage $stage passed in $((SECONDS - start))s"
done
echo "== all stages passed: ${summary[*]}"
