#!/usr/bin/env bash
# Installs what the benchmark needs (scripts/packages.txt, then scripts/packages-bench.txt,
# with the peer libraries OpenCV and libvips), builds it in Release in build-bench/ and
# runs it. Arguments go to the benchmark: --json, --full, --no-peers, --help, and Google
# Benchmark's own flags (--benchmark_filter=REGEX ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$root/scripts/packages-bench.txt")
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: installing ${missing[*]}" >&2
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_BENCH=ON -DBUILD_TESTING=OFF >&2
cmake --build "$root/build-bench" --target varnel_bench >&2
exec "$root/build-bench/bench/varnel_bench" "$@"
