#!/usr/bin/env bash
# What each output encoding costs: times varnel writing a 4K RGBA half frame with each
# EXR and TIFF compression, and a half against a float HighFreq, with /usr/bin/time,
# the cases taken in turn round after round so that a drift of the machine's speed
# touches them all alike. Prints one line per case: the least and the median wall
# seconds of the runs, the median CPU seconds (user and system: the work, which other
# programs on the same processors disturb less than the wall time), and the outputs'
# size.
#   scripts/bench-encodings.sh VARNEL [RUNS] [CPUS]
# CPUS (default: every processor this shell may run on, as taskset allows) are the
# processors the runs are pinned to; varnel renders with as many threads. The frame is
# the sample portrait scaled to 3840x2160 with a film grain of noise (so that it does
# not compress as an upscale would) and an alpha.
set -euo pipefail
varnel=$(realpath "${1:?usage: bench-encodings.sh VARNEL [RUNS] [CPUS]}")
runs=${2:-5}
cpus=${3:-$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)}
threads=$(taskset -c "$cpus" nproc)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

oiiotool -q "$root/samples/astronaut.png" --resize 3840x2160 --ch R,G,B -d float \
  --pattern noise:type=gaussian:mean=0:stddev=0.03 3840x2160 3 --add \
  --pattern constant:color=0.8 3840x2160 1 --chnames A --chappend -d half -o "$work/frame.exr"

# name | outputs and options
cases=(
  "exr none|-o o.exr --lowfreq l.exr --highfreq h.exr --compression none"
  "exr zip|-o o.exr --lowfreq l.exr --highfreq h.exr --compression zip"
  "exr piz|-o o.exr --lowfreq l.exr --highfreq h.exr --compression piz"
  "exr dwaa|-o o.exr --lowfreq l.exr --highfreq h.exr --compression dwaa"
  "exr b44|-o o.exr --lowfreq l.exr --highfreq h.exr --compression b44"
  "tiff none|-o o.tif --lowfreq l.tif --highfreq h.tif --compression none"
  "tiff lzw|-o o.tif --lowfreq l.tif --highfreq h.tif --compression lzw"
  "tiff zip|-o o.tif --lowfreq l.tif --highfreq h.tif --compression zip"
  "HighFreq float zip|--highfreq h.exr --compression zip"
  "HighFreq half zip|--highfreq h.exr --compression zip --highfreq-type half"
  "HighFreq float piz|--highfreq h.exr --compression piz"
  "HighFreq half piz|--highfreq h.exr --compression piz --highfreq-type half"
)

declare -A times cpu sizes
for ((round = 0; round <= runs; ++round)); do  # round 0 warms up
  for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a options <<<"${entry#*|}"
    rm -f "$work"/o.* "$work"/l.* "$work"/h.*
    (cd "$work" && /usr/bin/time -o time.txt -f '%e %U %S' taskset -c "$cpus" "$varnel" frame.exr --threads "$threads" \
      --high 4px --low 4px --blend 0.3 "${options[@]}" -q) || { echo "varnel failed: $name" >&2; exit 1; }
    read -r seconds user system <"$work/time.txt"
    if ((round > 0)); then
      times[$name]+="$seconds "
      cpu[$name]+="$(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}') "
      sizes[$name]=$(cd "$work" && shopt -s nullglob && stat -c %s o.* l.* h.* | awk '{s += $1} END {print s}')
    fi
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
printf '%-20s %7s %8s %9s %10s   %s\n' case min_s median_s cpu_s size_MiB "runs (wall s)"
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  sorted=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | sort -n)
  least=$(head -1 <<<"$sorted")
  printf '%-20s %7.2f %8.2f %9.2f %10.1f   %s\n' "$name" "$least" "$(median <<<"$sorted")" "$(median <<<"${cpu[$name]}")" \
    "$(awk -v b="${sizes[$name]}" 'BEGIN {print b/1048576}')" \
    "${times[$name]}"
done
