#!/usr/bin/env bash
# Installs what the benchmark needs (scripts/packages.txt, then scripts/packages-bench.txt,
# with the peer libraries OpenCV and libvips), builds it in Release in build-bench/ and
# runs it. Arguments go to the benchmark: --json, --full, --no-peers, --help, and Google
# Benchmark's own flags (--benchmark_filter=REGEX ...). With --python first, it runs
# bench/python_bench.py instead (the Python module against the C++ render and scipy),
# passing it the rest; with --stages first, bench/render_stages.py (the render in every
# face beside the bench's), passing it the rest; with --gimp first, bench/gimp_filter.py
# (the GIMP plug-in on a 4K layer against GIMP's own Wavelet-decompose; needs gimp,
# scripts/packages-readers.txt), passing it the rest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" packages.txt packages-bench.txt
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_BENCH=ON -DBUILD_TESTING=OFF >&2
if [ "${1:-}" = --python ]; then
  shift
  cmake --build "$root/build-bench" --target varnel_api_bench varnel_python Quorlin >&2
  exec /usr/bin/python3 "$root/bench/python_bench.py" --build "$root/build-bench" "$@"
fi
if [ "${1:-}" = --gimp ]; then
  shift
  bash "$root/scripts/setup.sh" packages-readers.txt
  cmake --build "$root/build-bench" --target varnel_gimp Quorlin >&2
  exec /usr/bin/python3 "$root/bench/gimp_filter.py" "$root/build-bench" "$@"
fi
if [ "${1:-}" = --stages ]; then
  shift
  cmake --build "$root/build-bench" --target varnel varnel-decoder Quorlin varnel_bench varnel_api_bench >&2
  exec /usr/bin/python3 "$root/bench/render_stages.py" "$root/build-bench" "$@"
fi
cmake --build "$root/build-bench" --target varnel_bench >&2
exec "$root/build-bench/bench/varnel_bench" "$@"
