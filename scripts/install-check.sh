#!/usr/bin/env bash
# The installed tree and the .deb, each checked after the build folder is gone:
#
#   bash scripts/install-check.sh [--no-tests] [BUILD_FOLDER]     (default build-install/)
#
#   1. installs what it needs (scripts/packages.txt, then scripts/packages-install.txt);
#   2. builds everything in Release (-O3) with warnings as errors in the build folder
#      (a no-op where test.sh's normal stage built it already), and runs the tests there
#      unless told they run elsewhere (--no-tests);
#   3. installs to a temporary prefix, makes the .debs with CPack (varnel, and varnel-gimp
#      with the GIMP plug-in, whose libraries varnel's Depends must not name), and checks
#      that every run path of the installed files is relative to the file ($ORIGIN);
#      and runs lintian on both .debs: no error (its warnings are printed);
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
#   8. runs the tree's GIMP plug-in (lib/gimp/2.0/plug-ins/varnel/varnel, its folder added
#      to GIMP's plug-in folders) in gimp-console on the sample (tests/install/
#      gimp-separate.scm), the layers it adds merged giving the pixels of varnel's Output
#      with the same settings;
#   9. installs the .deb varnel with dpkg, runs /usr/bin/varnel as in 5, 6 and 7 (the
#      module from Debian's /usr/bin/python3 without PYTHONPATH), reads its manual pages
#      with man, completes a command line with its bash completion, runs the farm's
#      commands varnel-merge-reports and varnel-slurm-submit (which must use the
#      installed varnel and merge, not the source tree's), then varnel-gimp, which
#      gimp-console finds by itself, as in 8, and purges both packages again, also when a
#      step fails or the script is stopped.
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
gimp_plugin=lib/gimp/2.0/plug-ins/varnel/varnel  # under the prefix
for package in varnel varnel-gimp; do
  status=$(dpkg-query -W -f='${db:Status-Status}' $package 2>/dev/null || true)
  if [ -n "$status" ] && [ "$status" != not-installed ] || [ -e /usr/bin/varnel ] || [ -e "/usr/$gimp_plugin" ]; then
    echo "install: varnel is installed on this machine already; remove it first (dpkg --purge varnel-gimp varnel)" >&2
    exit 1
  fi
done

# A run stopped while the build folder was aside leaves it there: take it back.
if [ -d "$aside" ]; then
  if [ -d "$build" ]; then rm -rf "$aside"; else mv "$aside" "$build"; fi
fi

work=$(mktemp -d)
installed_deb=0
cleanup() {
  if [ "$installed_deb" = 1 ]; then "${sudo[@]}" dpkg --purge varnel-gimp varnel >/dev/null || true; fi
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
gimp_deb=$(ls "$work"/deb/varnel-gimp_*.deb 2>/dev/null) || fail "cpack made no varnel-gimp package (is libgimp2.0-dev installed?)"
echo "install: made $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
echo "install: made $(basename "$gimp_deb"): $(dpkg-deb -f "$gimp_deb" Depends)"
# varnel alone brings in none of the plug-in's GIMP, GTK and GEGL; the plug-in runs on the
# libvarnel of its own build.
case "$(dpkg-deb -f "$deb" Depends)" in *gimp* | *gtk* | *gegl* | *babl*)
  fail "$(basename "$deb") depends on the GIMP plug-in's libraries" ;;
esac
case "$(dpkg-deb -c "$deb")" in *gimp*) fail "$(basename "$deb") holds GIMP files" ;; esac
[ "$(dpkg-deb -f "$gimp_deb" Package)" = varnel-gimp ] || fail "$(basename "$gimp_deb") is not the package varnel-gimp"
case ", $(dpkg-deb -f "$gimp_deb" Depends), " in *", varnel (= $(dpkg-deb -f "$deb" Version)), "*) ;; *)
  fail "$(basename "$gimp_deb") does not depend on varnel $(dpkg-deb -f "$deb" Version) exactly" ;;
esac
[ "$(dpkg-deb -c "$gimp_deb" | awk '$1 !~ /^d/ && $6 !~ /^[.][/]usr[/]share[/]doc[/]varnel-gimp[/]/ {print $6}')" = "./usr/$gimp_plugin" ] ||
  fail "$(basename "$gimp_deb") does not hold the plug-in alone (and its copyright and changelog): $(dpkg-deb -c "$gimp_deb")"
# Debian's checks of a package: no error; the warnings stay in the log, each one known
# (the README's section on the .deb says which and why).
lintian --fail-on error --tag-display-limit 0 "$deb" "$gimp_deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian finds errors in the .debs"; }
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/install: lintian: /' || true

# Every run path of an installed ELF file starts at the file's own folder.
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q $'\x7fELF' || continue
  for path in $(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p' | tr ':' ' '); do
    case "$path" in \$ORIGIN*) ;; *) fail "${file#"$prefix"/}: run path $path is not relative to the file" ;; esac
  done
done < <(find "$prefix" -type f -print0)
[ -x "$prefix/$gimp_plugin" ] || fail "$gimp_plugin, the GIMP plug-in, is not installed"
case "$(readelf -d "$prefix/$gimp_plugin")" in *"(RUNPATH)"*"[\$ORIGIN"* | *"(RPATH)"*"[\$ORIGIN"*) ;; *)
  fail "$gimp_plugin has no run path relative to it, by which it finds libvarnel" ;;
esac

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

check_gimp() {  # varnel, plug-in folder to add ("" for none): the plug-in gives varnel's Output
  local varnel=$1 folder=$2 run="$work/gimp"
  rm -rf "$run"
  mkdir -p "$run/personal"
  # A personal folder of its own: nothing of the machine's user, and no plug-in found there.
  [ -z "$folder" ] || echo "(plug-in-path \"\${gimp_plug_in_dir}/plug-ins:$folder\")" >"$run/personal/gimprc"
  (cd "$run" && env -u VARNEL_PLUGIN_PATH GIMP2_DIRECTORY="$run/personal" gimp-console -i -d -f \
     -b "(begin (load \"$root/tests/install/gimp-separate.scm\") (varnel-gimp-separate \"$sample\" \"merged.png\" \"names.txt\"))" \
     -b '(gimp-quit 0)' >"$work/gimp.log" 2>&1) || { cat "$work/gimp.log" >&2; fail "gimp-console failed"; }
  [ -f "$run/merged.png" ] || { cat "$work/gimp.log" >&2; fail "GIMP did not run plug-in-varnel-separate (${folder:-no plug-in folder given})"; }
  [ "$(cat "$run/names.txt")" = $'Frequency separation\nLowFreq\nHighFreq' ] ||
    fail "plug-in-varnel-separate returned other layers than the group, LowFreq and HighFreq: $(cat "$run/names.txt")"
  # The same settings as tests/install/gimp-separate.scm gives the procedure.
  (cd "$run" && env -u VARNEL_PLUGIN_PATH "$varnel" "$sample" --colorspace 0 --hue 1 --sat 1 --val 1 \
     --high 4px --blend 1.3 --low 12px --red 1 --green 1 --blue 1 -o output.png >"$work/varnel.log" 2>&1) ||
    { cat "$work/varnel.log" >&2; fail "$varnel failed on the sample"; }
  # The merged group has an alpha channel, opaque; in 8 bits the values are varnel's.
  oiiotool "$run/merged.png" "$run/output.png" --ch R,G,B,A=1.0 --diff --fail 0 >"$work/diff.log" ||
    { cat "$work/diff.log" >&2; fail "GIMP's merged layers are not varnel's Output"; }
  echo "install: GIMP ran the plug-in (${folder:-found by itself}); its layers merged are $varnel's Output"
}

check_commands() {  # prefix: the manual pages, the completion and the farm's commands
  local prefix=$1 run="$work/commands"
  rm -rf "$run"
  mkdir -p "$run"
  local page
  for page in varnel varnel-serve varnel-recombine varnel-slurm-submit varnel-merge-reports; do
    local file="$prefix/share/man/man1/$page.1.gz"
    [ -f "$file" ] || fail "$page.1.gz is not installed in share/man/man1"
    if [ "$prefix" = /usr ]; then
      # As users read it: by its name, where man finds the package's pages.
      LC_ALL=C.UTF-8 MANWIDTH=80 man "$page" >"$run/$page.txt" 2>"$run/man.err" || { cat "$run/man.err" >&2; fail "man $page failed"; }
    else
      LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" >"$run/$page.txt" 2>"$run/man.err" || { cat "$run/man.err" >&2; fail "man -l $file failed"; }
    fi
    [ ! -s "$run/man.err" ] || { cat "$run/man.err" >&2; fail "man $page warns"; }
    grep -Eq "^ *${page} +- " "$run/$page.txt" || { cat "$run/$page.txt" >&2; fail "man $page has no NAME line '$page - ...'"; }
  done
  grep -q -- '--mask-channel' "$run/varnel.txt" || fail "man varnel does not list --mask-channel"
  # The completion, sourced as bash-completion sources it, on a combo control's entries.
  local completion="$prefix/share/bash-completion/completions/varnel"
  [ "$(bash -c 'source "$1" && COMP_WORDS=(varnel in.png --colorspace "") COMP_CWORD=3 && _varnel && echo "${COMPREPLY[*]}"' _ "$completion")" = "RGB HSV" ] ||
    fail "$completion does not complete --colorspace with RGB HSV"
  "$prefix/bin/varnel-merge-reports" --help >"$run/help.txt" || fail "varnel-merge-reports --help failed"
  grep -q "usage: varnel-merge-reports" "$run/help.txt" || fail "varnel-merge-reports --help: $(cat "$run/help.txt")"
  "$prefix/bin/varnel-slurm-submit" --help >"$run/help.txt" || fail "varnel-slurm-submit --help failed"
  grep -q "varnel-slurm-submit \[options\] -- VARNEL_ARGUMENTS" "$run/help.txt" || fail "varnel-slurm-submit --help: $(cat "$run/help.txt")"
  # Before it submits, it writes the tasks' scripts: they run the varnel and the merge
  # installed beside it. It runs here with the few commands it needs but sbatch, and
  # without varnel on its PATH, so it stops at the submission.
  mkdir "$run/path"
  local command
  for command in basename chmod cp date dirname mkdir rm; do ln -s "$(command -v $command)" "$run/path/$command"; done
  (cd "$run" && PATH="$run/path" "$prefix/bin/varnel-slurm-submit" --dir farm -- in.png -o out.png >"$run/submit.log" 2>&1) &&
    fail "varnel-slurm-submit submitted without sbatch: $(cat "$run/submit.log")"
  grep -q "sbatch" "$run/submit.log" || fail "varnel-slurm-submit did not stop at sbatch: $(cat "$run/submit.log")"
  grep -q "^exec $prefix/bin/varnel " "$run/farm/chunk.sh" || fail "varnel-slurm-submit's task does not run $prefix/bin/varnel: $(cat "$run/farm/chunk.sh")"
  cmp -s "$run/farm/merge-reports.py" "$prefix/bin/varnel-merge-reports" || fail "varnel-slurm-submit does not merge with $prefix/bin/varnel-merge-reports"
  echo "install: man reads the pages, the completion completes, varnel-merge-reports and varnel-slurm-submit run from $prefix"
}

echo "install: the installed tree, copied to $moved, the build folder aside"
[ -x "$moved/lib/varnel/varnel-decoder" ] || fail "lib/varnel/varnel-decoder, the library's decoder program, is not installed"
libvarnel=$(ldd "$moved/$gimp_plugin" | grep 'libvarnel[.]so' || true)
case "$libvarnel" in *" => $moved/lib/"*) ;; *)
  ldd "$moved/$gimp_plugin" >&2
  fail "$gimp_plugin in the copied tree does not find the tree's libvarnel" ;;
esac
check_varnel "$moved/bin/varnel"
check_commands "$moved"
PKG_CONFIG_PATH="$moved/lib/pkgconfig" check_plugins "$moved/bin/varnel" -DCMAKE_PREFIX_PATH="$moved"
check_library "$moved/lib/python3/dist-packages"
check_gimp "$moved/bin/varnel" "$(dirname "$(dirname "$moved/$gimp_plugin")")"

echo "install: the .debs"
installed_deb=1
"${sudo[@]}" dpkg -i "$deb" >/dev/null
check_varnel /usr/bin/varnel
check_commands /usr
check_plugins /usr/bin/varnel
check_library ""
"${sudo[@]}" dpkg -i "$gimp_deb" >/dev/null
[ -x "/usr/$gimp_plugin" ] || fail "varnel-gimp did not install /usr/$gimp_plugin"
check_gimp /usr/bin/varnel ""
"${sudo[@]}" dpkg --purge varnel-gimp varnel >/dev/null
installed_deb=0
[ ! -e /usr/bin/varnel ] || fail "/usr/bin/varnel is left after dpkg --purge"
[ ! -e "/usr/$gimp_plugin" ] || fail "/usr/$gimp_plugin is left after dpkg --purge"
echo "install: all checks passed"
