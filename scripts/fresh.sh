#!/usr/bin/env bash
# Proves the README's set-up on a machine that has nothing yet: makes a minimal Debian 12
# root (minbase) from this machine's own apt sources, clones the committed tree into it
# at the checkout's own path and runs there, as root, `bash scripts/demo.sh` and
# `bash scripts/test.sh normal` (or the stages given: `bash scripts/fresh.sh normal fuzz`),
# in mount and PID namespaces of their own. With --keep-build, the root's build/ (the
# normal stage's Release build of the committed tree, whose paths are the checkout's)
# replaces the checkout's own once all passed, so that test.sh's later stages use it
# instead of building it again. Fails if a test of the normal stage skipped in there.
# The root's tarball and the packages it downloads are kept in /var/cache/varnel-fresh/
# for the day and the same sources. Needs root. The root itself is made in build-fresh/
# and removed on every exit. The checkout's compiler cache (scripts/build-env.sh) is
# bound into the root's checkout, so that what one fresh run compiled the next finds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep_build=0
if [ "${1:-}" = --keep-build ]; then
  keep_build=1
  shift
fi
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(normal)
[ "$(id -u)" -eq 0 ] || { echo "fresh: needs root, to make a Debian root and mount in it" >&2; exit 2; }

bash "$root/scripts/setup.sh" packages-fresh.txt
source "$root/scripts/build-env.sh"
mkdir -p "$CCACHE_DIR"

# The machine's sources, and the apt options reaching them needs (mmdebstrap runs apt
# with a configuration of its own; the options are also written into the root).
sources=()
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$list" ] && grep -q '^[[:space:]]*[^#[:space:]]' "$list" && sources+=("$list")
done
[ ${#sources[@]} -gt 0 ] || { echo "fresh: no apt sources on this machine" >&2; exit 1; }
aptopts=()
while IFS= read -r option; do aptopts+=("--aptopt=$option"); done < <(
  apt-config dump Acquire::Check-Valid-Until Acquire::Check-Date Acquire::http::Proxy Acquire::https::Proxy)

cache=/var/cache/varnel-fresh
key=$({ date -u +%F; mmdebstrap --version; printf '%s\n' "${aptopts[@]}"; cat "${sources[@]}"; } | sha256sum | cut -c 1-16)
mkdir -p "$cache"
exec 9>"$cache/lock"
flock -n 9 || { echo "fresh: waiting for another fresh stage on this machine" >&2; flock 9; }
for old in "$cache"/*/; do [ "$old" = "$cache/$key/" ] || rm -rf --one-file-system "$old"; done
tarball=$cache/$key/bookworm-minbase.tar
if [ ! -f "$tarball" ]; then
  mkdir -p "$cache/$key"
  start=$SECONDS
  mmdebstrap --quiet --variant=minbase --format=tar "${aptopts[@]}" bookworm "$tarball.part" "${sources[@]}"
  mv "$tarball.part" "$tarball"
  echo "fresh: made the Debian 12 root in $((SECONDS - start))s"
fi
mkdir -p "$cache/$key/archives"

work=$root/build-fresh
dir=$work/root
log=$work/fresh.log
child=
remove_root() {
  # Nothing is mounted in it out here: the mounts live in the stage's own namespace.
  local tries
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf --one-file-system "$dir" 2>/dev/null && return 0
    sleep 1  # processes of the killed namespace may still be going
  done
  rm -rf --one-file-system "$dir"
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    # unshare ignores SIGTERM; when it dies, --kill-child kills the namespace's first
    # process, and with it every process of the namespace.
    kill -KILL "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  remove_root
  exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

remove_root  # a root left by a stage killed with SIGKILL
mkdir -p "$dir"
start=$SECONDS
tar --numeric-owner -xf "$tarball" -C "$dir"
cp -L /etc/resolv.conf /etc/hosts "$dir/etc/"
checkout=$dir$root
git clone --quiet "$root" "$checkout"
git -C "$checkout" checkout --quiet --detach "$(git -C "$root" rev-parse HEAD)"
mkdir -p "$checkout/build-ccache"
echo "fresh: root unpacked and the committed tree cloned in $((SECONDS - start))s"

# Inside the namespaces: the root bound onto itself, so that it is a mount point as / is
# on a machine; /proc of the new PID namespace; the machine's /dev and /sys; the kept
# packages as apt's download folder; the compiler cache.
inside='set -eu
dir=$1 archives=$2 ccache=$3 checkout=$4 setup=$5
shift 5
mount --bind "$dir" "$dir"
mount -t proc proc "$dir/proc"
mount --rbind /dev "$dir/dev"
mount --rbind /sys "$dir/sys"
mount --bind "$archives" "$dir/var/cache/apt/archives"
mount --bind "$ccache" "$dir$checkout/build-ccache"
exec chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} ${no_proxy:+no_proxy=$no_proxy} \
  bash -c "$setup" setup "$@"'
# The README's commands, as a new user runs them.
setup='set -e
cd "$1"
shift
start=$SECONDS
bash scripts/demo.sh
echo "fresh: demo.sh passed in $((SECONDS - start))s"
bash scripts/test.sh "$@"'
: >"$log"
# setpriv: the namespace dies with this script even when it is killed with SIGKILL.
setpriv --pdeathsig KILL unshare --mount --pid --fork --kill-child \
  bash -c "$inside" inside "$dir" "$cache/$key/archives" "$CCACHE_DIR" "$root" "$setup" "$root" "${stages[@]}" >"$log" 2>&1 9>&- &
child=$!
tail -n +1 -f --pid="$child" "$log" &
status=0
wait "$child" || status=$?
child=
wait  # for tail to show the end of the log
[ "$status" -eq 0 ] || { echo "fresh: the set-up from nothing failed (exit $status); the log is $log" >&2; exit 1; }

# Every test of the normal stage must have run: a skip there is a package the lists lack.
# (The sanitizer stages skip one test by design.)
if [[ " ${stages[*]} " == *" normal "* ]]; then
  normal=$(sed -n '/^== stage normal$/,/^== stage normal passed/p' "$log")
  skipped=$(grep -F '***Skipped' <<<"$normal" || true)
  if [ -n "$skipped" ]; then
    echo "fresh: tests of the normal stage skipped in the fresh root (a package missing from the lists?):" >&2
    echo "$skipped" >&2
    exit 1
  fi
  grep -q 'tests passed, 0 tests failed out of [1-9]' <<<"$normal" || { echo "fresh: no test ran in the fresh root" >&2; exit 1; }
fi
if [ "$keep_build" = 1 ]; then
  rm -rf "$root/build"
  mv "$checkout/build" "$root/build"
  echo "fresh: the root's build/ is the checkout's now"
fi
echo "fresh: set up from nothing, demo and stages ${stages[*]} passed in $((SECONDS - start))s"
