#!/usr/bin/env bash
# The installed tree and the .deb, each checked after the build folder is gone:
#
#   bash scripts/install-check.sh [--no-tests] [BUILD_FOLDER]     (default build-install/)
#
#   1. installs what it needs (scripts/packages.txt, then scripts/packages-install.txt);
#   2. builds everything in Release (-O3) with warnings as errors in the build folder
#      (a no-op where test.sh's normal stage built it already), and runs the tests there
#      unless told they run elsewhere (--no-tests);
#   3. installs to a temporary prefix, makes the .deb with CPack, and checks that every
#      run path of the installed files is relative to the file ($ORIGIN);
#   4. moves the build folder aside (back when done), so nothing can come from it;
#   5. copies the installed tree to another folder and runs its varnel from a third on
#      samples/astronaut.png, reading the outputs back with iinfo and oiiotool;
#   6. builds the loader tests' plug-in (tests/plugin/TestPlugin.cpp) out of tree against
#      that tree, with its CMake package (tests/install/) and with pkg-config, and loads
#      both with its varnel;
#   7. runs the library on the same sample: a program built against that tree with
#      Varnel::api (tests/install/api/), and the Python module from its site folder, each
#      giving the bytes varnel wrote, and the module on a file the image library crashes
#      on, which its decoder program (lib/varnel/varnel-decoder) turns into varnel.Error;
#   8. installs the .deb with dpkg, runs /usr/bin/varnel as in 5, 6 and 7 (the module
#      from Debian's /usr/bin/python3 without PYTHONPATH), and purges the package again,
#      also when a step fails or the script is stopped.
# Exits non-zero at the first failure. Needs root for dpkg (sudo otherwise).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
run_tests=1
if [ "${1:-}" = --no-tests ]; then
  run_tests=0
  shift
fi
build=$(realpath -m "${1:-$root/build-install}")
aside="$build.aside"
sample="$root/samples/astronaut.png"

bash "$root/scripts/setup.sh" packages.txt packages-install.txt
source "$root/scripts/build-env.sh"

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
status=$(dpkg-query -W -f='${db:Status-Status}' varnel 2>/dev/null || true)
if [ -n "$status" ] && [ "$status" != not-installed ] || [ -e /usr/bin/varnel ]; then
  echo "install: varnel is installed on this machine already; remove it first (dpkg --purge varnel)" >&2
  exit 1
fi

# A run stopped while the build folder was aside leaves it there: take it back.
if [ -d "$aside" ]; then
  if [ -d "$build" ]; then rm -rf "$aside"; else mv "$aside" "$build"; fi
fi

work=$(mktemp -d)
installed_deb=0
cleanup() {
  if [ "$installed_deb" = 1 ]; then "${sudo[@]}" dpkg --purge varnel >/dev/null || true; fi
  if [ -d "$aside" ] && [ ! -d "$build" ]; then mv "$aside" "$build"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
  echo "install: $*" >&2
  exit 1
}

echo "install: building in $build (Release, warnings as errors)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_WERROR=ON "${cache_options[@]}" >/dev/null
cmake --build "$build"
if [ "$run_tests" = 1 ]; then
  ctest --test-dir "$build" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 900 >"$work/ctest.log" ||
    { tail -n 40 "$work/ctest.log" >&2; fail "the Release build's tests failed"; }
  grep "tests passed" "$work/ctest.log"
else
  echo "install: the tests of this build run in another stage"
fi

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/deb/varnel_*.deb)
echo "install: made $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

# Every run path of an installed ELF file starts at the file's own folder.
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q $'\x7fELF' || continue
  for path in $(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p' | tr ':' ' '); do
    case "$path" in \$ORIGIN*) ;; *) fail "${file#"$prefix"/}: run path $path is not relative to the file" ;; esac
  done
done < <(find "$prefix" -type f -print0)

mv "$build" "$aside"
moved="$work/moved"
cp -a "$prefix" "$moved"
rm -rf "$prefix"

check_varnel() {  # the varnel to check; runs it in a folder of its own
  local varnel=$1 run="$work/run"
  rm -rf "$run"
  mkdir "$run"
  (cd "$run" && env -u VARNEL_PLUGIN_PATH "$varnel" "$sample" --high 4px --low 4px --blend 0.5 \
     -o output.png --lowfreq lowfreq.png --highfreq highfreq.exr) || fail "$varnel failed on the sample"
  local expected
  expected=$(iinfo "$sample" | sed 's/^[^:]*://')
  for output in output.png lowfreq.png; do
    [ "$(iinfo "$run/$output" | sed 's/^[^:]*://')" = "$expected" ] ||
      fail "$output is not a ${expected# } like the input: $(iinfo "$run/$output")"
  done
  [ "$(iinfo "$run/highfreq.exr" | sed 's/^[^:]*://')" = "${expected/uint8 png/float openexr}" ] ||
    fail "highfreq.exr is not a float EXR of the input's size: $(iinfo "$run/highfreq.exr")"
  # With Blend 0.5 and High = Low, Output is the input again, and LowFreq plus twice the
  # detail around 0.5 makes it too, within LowFreq's rounding to 8 bits (0.5 / 255); the
  # blur itself changes the image.
  oiiotool "$run/output.png" "$sample" --diff >"$work/diff.log" || { cat "$work/diff.log" >&2; fail "Output is not the input"; }
  oiiotool --fail 0.0025 "$run/lowfreq.png" "$run/highfreq.exr" --subc 0.5 --mulc 2 --add "$sample" --diff >"$work/diff.log" ||
    { cat "$work/diff.log" >&2; fail "LowFreq and HighFreq do not recombine to the input"; }
  if oiiotool "$run/lowfreq.png" "$sample" --diff >/dev/null; then fail "LowFreq is the input, not its blur"; fi
  echo "install: $varnel wrote Output, LowFreq and HighFreq, read back right"
}

check_plugins() {  # varnel, extra CMake options...: builds the test plug-in both ways, loads it
  local varnel=$1 plugins="$work/plugins"
  shift
  rm -rf "$work/plugin-cmake" "$plugins"
  mkdir -p "$plugins"
  cmake -S "$root/tests/install" -B "$work/plugin-cmake" -G Ninja "$@" >/dev/null
  cmake --build "$work/plugin-cmake" >/dev/null
  cp "$work/plugin-cmake/plugins/OutOfTree.plugin" "$plugins/"
  # shellcheck disable=SC2046 # pkg-config's flags are words
  g++ -std=c++20 -shared -fPIC -fvisibility=hidden -fvisibility-inlines-hidden -Wall -Wextra -Werror \
    -DTEST_CLASS_ID='"Test.PkgConfig"' -DTEST_API_VERSION='"7"' "$root/tests/plugin/TestPlugin.cpp" \
    $(pkg-config --cflags --libs varnel) -Wl,--version-script="$(pkg-config --variable=plugin_map varnel)" \
    -o "$plugins/PkgConfig.plugin"
  for plugin in OutOfTree PkgConfig; do
    "$varnel" --plugins "$plugins" --tool "Test.$plugin" --describe >"$work/describe.log" ||
      { cat "$work/describe.log" >&2; fail "$varnel cannot run the out-of-tree plug-in $plugin.plugin"; }
    if ! grep -q "Test\.$plugin" "$work/describe.log" || ! grep -q "$plugin\.plugin" "$work/describe.log"; then
      cat "$work/describe.log" >&2
      fail "$plugin.plugin: the description does not name its class and its file"
    fi
  done
  echo "install: plug-ins built out of tree with find_package(Varnel) and with pkg-config load in $varnel"
}

check_library() {  # python path ("" for none): the library's C++ and Python give varnel's detail
  local pythonpath=$1 run="$work/run"
  "$work/plugin-cmake/SeparateFile" "$sample" "$run/library.exr" || fail "the program on Varnel::api failed"
  oiiotool "$run/library.exr" "$run/highfreq.exr" --diff --fail 0 >"$work/diff.log" ||
    { cat "$work/diff.log" >&2; fail "the program on Varnel::api wrote another HighFreq than varnel"; }
  env -u VARNEL_PLUGIN_PATH ${pythonpath:+PYTHONPATH="$pythonpath"} /usr/bin/python3 -c '
import sys, numpy, varnel, OpenImageIO as oiio
image = varnel.read(sys.argv[1])
high = varnel.separate(image, high="4px", low="4px", blend=0.5)[2]
written = oiio.ImageInput.open(sys.argv[2]).read_image("float")
sys.exit(0 if written.tobytes() == high.tobytes() else "the module gives another HighFreq than varnel")
' "$sample" "$run/highfreq.exr" || fail "the Python module (${pythonpath:-no PYTHONPATH}) failed"
  # A valid SGI with its bytes a channel set to 0, which the image library crashes on:
  # decoded in the installed decoder program's child, it costs the call only.
  env -u VARNEL_PLUGIN_PATH ${pythonpath:+PYTHONPATH="$pythonpath"} /usr/bin/python3 -c '
import sys, numpy, varnel, OpenImageIO as oiio
out = oiio.ImageOutput.create(sys.argv[1])
assert out.open(sys.argv[1], oiio.ImageSpec(8, 4, 3, "uint8")) and out.write_image(numpy.zeros((4, 8, 3), numpy.uint8))
out.close()
data = bytearray(open(sys.argv[1], "rb").read())
data[3] = 0
open(sys.argv[1], "wb").write(data)
try:
    varnel.read(sys.argv[1])
    sys.exit("a crashing file was read")
except varnel.Error as error:
    sys.exit(0 if error.code == 3 and "the image library failed on this file" in str(error) else str(error))
' "$run/crash.sgi" || fail "the Python module (${pythonpath:-no PYTHONPATH}) does not decode in its decoder program"
  echo "install: Varnel::api and the Python module give the bytes varnel wrote; a crashing file costs the call only"
}

echo "install: the installed tree, copied to $moved, the build folder aside"
[ -x "$moved/lib/varnel/varnel-decoder" ] || fail "lib/varnel/varnel-decoder, the library's decoder program, is not installed"
check_varnel "$moved/bin/varnel"
PKG_CONFIG_PATH="$moved/lib/pkgconfig" check_plugins "$moved/bin/varnel" -DCMAKE_PREFIX_PATH="$moved"
check_library "$moved/lib/python3/dist-packages"

echo "install: the .deb"
installed_deb=1
"${sudo[@]}" dpkg -i "$deb" >/dev/null
check_varnel /usr/bin/varnel
check_plugins /usr/bin/varnel
check_library ""
"${sudo[@]}" dpkg --purge varnel >/dev/null
installed_deb=0
[ ! -e /usr/bin/varnel ] || fail "/usr/bin/varnel is left after dpkg --purge"
echo "install: all checks passed"
