#!/usr/bin/env bash
# The farm test stage: runs tests/farm/run.sh on a local Slurm cluster in a temporary
# folder, inside PID, mount, network and UTS (host name) namespaces of its own, so that tearing it down
# (always, also when this script is stopped) ends every daemon and task it started.
# Needs root, slurm-wlm and munge (scripts/packages-farm.txt), and a built varnel.
#
#   bash scripts/farm.sh [BUILD_FOLDER]     (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "farm: needs root, to run Slurm's daemons" >&2; exit 1; }
[ -x "$build/varnel" ] || { echo "farm: no varnel in $build: build it first" >&2; exit 1; }

work=$(mktemp -d /tmp/varnel-farm.XXXXXX)
inner=""
teardown() {
  # Ending the namespace's first process ends every process in it.
  if [ -n "$inner" ]; then
    kill -KILL "$inner" 2>/dev/null || true
    wait "$inner" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap teardown EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# The end of this script ends unshare (--pdeathsig, even when this is killed with
# SIGKILL), and the end of unshare the namespace (--kill-child).
setpriv --pdeathsig SIGKILL unshare --pid --fork --kill-child=SIGKILL --mount-proc --mount --net --uts \
  bash "$root/tests/farm/run.sh" "$work" "$build/varnel" "$root" &
inner=$!
status=0
wait "$inner" || status=$?
inner=""
exit $status
