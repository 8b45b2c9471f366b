#!/usr/bin/env bash
# The README's retouching example on the sample portrait, run as written there: a soft
# mask over the skin (eyes and mouth left out), the tone smoothed inside it, the layers
# kept in one EXR, a recombine of them checked against the render, and the picture
# strip of docs/retouch-strip.png (input, tone, detail, mask, result). Builds varnel in
# build/ first (packages from scripts/packages.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
source "$root/scripts/build-env.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_WERROR=ON "${cache_options[@]}" >/dev/null
cmake --build "$root/build" --target varnel
cd "$root"
varnel=build/varnel
mkdir -p out

# A mask: 1 over the face, 0 over the eyes and the mouth, feathered.
oiiotool --pattern constant:color=0 512x512 1 --fill:color=1 100x112+180+62 \
  --fill:color=0 86x24+185+86 --fill:color=0 58x28+201+133 --blur 21x21 -d uint8 -o out/face_mask.png

# Separate: tone from the 16-pixel blur, detail finer than 3 pixels at full strength,
# in one layered file; the retouched portrait shows the effect only inside the mask.
$varnel samples/astronaut.png --high 3px --low 16px --blend 0.5 --layers out/astronaut_layers.exr \
  -o out/astronaut_smooth.png
$varnel samples/astronaut.png --high 3px --low 16px --blend 0.5 --mask out/face_mask.png \
  -o out/astronaut_retouched.png

# The layers recombine to the render's output, bit for bit.
$varnel recombine --layers out/astronaut_layers.exr --input samples/astronaut.png -o out/astronaut_check.png
oiiotool out/astronaut_smooth.png out/astronaut_check.png --fail 0 --diff

# The strip: input, tone, detail, mask, result, 192 pixels each.
mkdir -p docs
tile="--resize 192x192 -d uint8"
oiiotool samples/astronaut.png $tile \
  out/astronaut_layers.exr --ch lowfreq.R,lowfreq.G,lowfreq.B --chnames R,G,B $tile \
  out/astronaut_layers.exr --ch highfreq.R,highfreq.G,highfreq.B --chnames R,G,B $tile \
  out/face_mask.png --ch 0,0,0 --chnames R,G,B $tile \
  out/astronaut_retouched.png $tile \
  --mosaic:pad=4 5x1 -o docs/retouch-strip.png
echo "retouch: wrote out/face_mask.png, out/astronaut_layers.exr, out/astronaut_smooth.png, out/astronaut_retouched.png and docs/retouch-strip.png"
