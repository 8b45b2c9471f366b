# Sourced by the scripts that build (demo.sh, test.sh, install-check.sh, fuzz.sh,
# windows.sh), after $root is set: one compiler cache for every build folder of the
# checkout, in build-ccache/, so that what one stage or folder compiled is not compiled
# again by another with the same flags. The fresh stage binds the same folder into its
# Debian root, whose checkout is elsewhere: paths inside the checkout are hashed relative
# to it, and the compiler by its contents, not its path and time.
export CCACHE_DIR="$root/build-ccache"
export CCACHE_BASEDIR="$root"
export CCACHE_COMPILERCHECK=content
# The sanitizer builds' objects are large: room for every configuration of a run.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
cache_options=()
if command -v ccache >/dev/null; then
  cache_options=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
