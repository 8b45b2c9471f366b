#!/usr/bin/env bash
# Sets up a fresh Debian machine (the packages of scripts/packages.txt), builds varnel
# and its plug-in in build/, and runs a skin-retouch frequency separation on the sample
# portrait: the detail finer than 3 pixels is split from the tone, and put back at 60%.
# Writes out/astronaut_output.png (the retouched portrait), out/astronaut_lowfreq.png
# (the tone) and out/astronaut_highfreq.exr (the detail, centred on 0.5, as float).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
source "$root/scripts/build-env.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_WERROR=ON "${cache_options[@]}" >/dev/null
cmake --build "$root/build" --target varnel
mkdir -p "$root/out"
"$root/build/varnel" "$root/samples/astronaut.png" --high 3px --low 3px --blend 0.3 \
  -o "$root/out/astronaut_output.png" \
  --lowfreq "$root/out/astronaut_lowfreq.png" \
  --highfreq "$root/out/astronaut_highfreq.exr"
echo "demo: wrote out/astronaut_output.png, out/astronaut_lowfreq.png and out/astronaut_highfreq.exr"
