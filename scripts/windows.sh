#!/usr/bin/env bash
# The 64-bit Windows build and its checks, in build-windows/:
#   1. installs what it needs from Debian's packages when missing
#      (scripts/packages-windows.txt);
#   2. cross-builds the host library, Quorlin.plugin and the plug-in load check with
#      cmake/mingw-w64-x86_64.cmake, the C++ runtime DLLs beside the programs;
#   3. checks the plug-in file's headers, exports and version resource
#      (scripts/check-plugin-pe.py, with the system's Python and its pefile);
#   4. runs the load check under wine64, headless, in a wine prefix of its own.
# Exits non-zero at the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-windows"
start=$SECONDS

bash "$root/scripts/setup.sh" packages-windows.txt
source "$root/scripts/build-env.sh"

echo "windows: building in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_WERROR=ON -DBUILD_TESTING=OFF "${cache_options[@]}" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build/bin" >/dev/null
cmake --build "$build" --target Quorlin plugin_load_check

plugin="$build/plugins/Quorlin.plugin"
/usr/bin/python3 "$root/scripts/check-plugin-pe.py" "$plugin"

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
# No .NET or browser engine to install, and no debugger: a crash then ends the program
# with a failing exit code instead of a dump after which wine may still report success.
export WINEPREFIX="$build/wine-prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A new prefix; what wine says while making it is kept out of the test's output.
  "$wine" wineboot --init >"$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log" >&2; exit 1; }
  "$wineserver" -w
fi
# Wine's Z: drive is the Unix root.
folder="Z:$(dirname "$plugin" | tr / '\\')"
status=0
"$wine" "$build/bin/plugin_load_check.exe" "$folder" 2>&1 | tee "$build/load-check.log" || status=$?
"$wineserver" -w
# Passed only if it also got to its closing line.
if [ "$status" -ne 0 ] || ! grep -Eq '^plugin load check: [0-9]+ passed, 0 failed' "$build/load-check.log"; then
  echo "windows: the load check failed under wine (exit $status)" >&2
  exit 1
fi
echo "windows: passed in $((SECONDS - start))s"
