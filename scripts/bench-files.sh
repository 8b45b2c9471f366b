#!/usr/bin/env bash
# Times varnel end to end on 4K files against oiiotool doing the same IO, per format and
# on a 10-frame sequence, at 2, half and all CPUs (bench/end_to_end.py): installs what it
# needs, builds varnel in Release in build-bench/, and passes its arguments on (--runs N,
# --threads 2,7,15, --only NAME,..., --json, --keep DIR, --base VARNEL). On 15 CPUs a run
# with --runs 3 takes about 15 minutes. Keep the machine idle while it runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" packages.txt packages-bench.txt
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_BENCH=ON -DBUILD_TESTING=OFF >&2
cmake --build "$root/build-bench" --target varnel >&2
exec /usr/bin/python3 "$root/bench/end_to_end.py" "$root/build-bench/varnel" "$@"
