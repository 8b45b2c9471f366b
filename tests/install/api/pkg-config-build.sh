#!/usr/bin/env bash
# The library as a pipeline built without CMake finds it: installs the build folder to a
# temporary prefix, builds SeparateFile.cpp with `pkg-config --cflags --libs varnel-api`
# alone, runs it on the sample, and holds its detail to the installed varnel's, read back
# with oiiotool.
#   bash tests/install/api/pkg-config-build.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample="$root/samples/astronaut.png"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
flags=$(pkg-config --cflags --libs varnel-api)
libdir=$(pkg-config --variable=libdir varnel-api)
# shellcheck disable=SC2086 # pkg-config's flags are words
g++ -std=c++20 -Wall -Wextra -Werror "$root/tests/install/api/SeparateFile.cpp" $flags -Wl,-rpath,"$libdir" \
  -o "$work/SeparateFile"
env -u VARNEL_PLUGIN_PATH "$work/SeparateFile" "$sample" "$work/library.exr"
env -u VARNEL_PLUGIN_PATH "$work/prefix/bin/varnel" "$sample" --high 4px --low 4px --blend 0.5 --highfreq "$work/highfreq.exr"
oiiotool "$work/library.exr" "$work/highfreq.exr" --diff --fail 0
echo "pkg-config varnel-api: built, ran, and gave varnel's detail"
