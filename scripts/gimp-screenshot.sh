#!/usr/bin/env bash
# Remakes the README's pictures of GIMP 2.10:
#
#   bash scripts/gimp-screenshot.sh [document|filter]      (default document)
#
# document: docs/psd-in-gimp.png, a layered document (--psd) open in GIMP: the sample
#   portrait's document on the canvas, and the Layers dock with the group "Frequency
#   separation" expanded (LowFreq under HighFreq, which is selected, so the mode box shows
#   Linear light) above the hidden Input. A Script-Fu batch expands the groups and selects
#   HighFreq. Prints the stack as GIMP read it.
# filter: docs/gimp-filter.png, the plug-in's dialog (Filters > Enhance > Frequency
#   Separation) over the sample portrait, its preview showing HighFreq at High = Low = 5px
#   and Blend 0.5 (set as the dialog's last values before it opens).
# GIMP runs on a virtual X display from a fresh settings folder, and the display is
# captured whole.
#
# A developer's tool: neither CI nor scripts/test.sh runs it. Needs the build's packages
# (scripts/packages.txt) and scripts/packages-screenshot.txt (GIMP, gtk2-engines-pixbuf,
# xvfb, xauth, x11-apps, x11-utils, netpbm); installs the missing ones, builds varnel and
# the plug-in in build/, and works in out/gimp-screenshot/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/out/gimp-screenshot
width=1400 height=900

# GIMP on the display from the fresh settings, running a batch script on an image.
start_gimp() {  # SCRIPT IMAGE
  GIMP2_DIRECTORY=$work/config gimp --new-instance --no-splash \
    --batch-interpreter plug-in-script-fu-eval -b "$(cat "$1")" "$2" >"$work/gimp.log" 2>&1 &
  gimp_pid=$!
  trap 'kill "$gimp_pid" 2>/dev/null || true' EXIT
}

if [ "${1:-}" = --on-display ]; then
  # Run by xvfb-run below, with DISPLAY set to a display of its own.
  if [ "$2" = filter ]; then
    start_gimp "$work/filter.scm" "$root/samples/astronaut.png"
    # The batch waits on the dialog: capture once it is up and its preview drawn.
    for _ in $(seq 180); do
      xwininfo -root -tree 2>/dev/null | grep -q '"Frequency Separation (Varnel)"' && break
      kill -0 "$gimp_pid" 2>/dev/null || { cat "$work/gimp.log" >&2; echo "gimp-screenshot: GIMP stopped" >&2; exit 1; }
      sleep 1
    done
    xwininfo -root -tree | grep -q '"Frequency Separation (Varnel)"' ||
      { cat "$work/gimp.log" >&2; echo "gimp-screenshot: the dialog did not open" >&2; exit 1; }
    sleep 4
    xwd -root -silent -out "$work/screen.xwd"
    exit 0
  fi
  start_gimp "$work/arrange.scm" "$work/astronaut.psd"
  for _ in $(seq 180); do
    grep -q "batch command executed successfully" "$work/gimp.log" && break
    if grep -q "batch command experienced an execution error" "$work/gimp.log" ||
       ! kill -0 "$gimp_pid" 2>/dev/null; then
      cat "$work/gimp.log" >&2
      echo "gimp-screenshot: GIMP did not open and arrange the document" >&2
      exit 1
    fi
    sleep 1
  done
  grep -q "batch command executed successfully" "$work/gimp.log" ||
    { echo "gimp-screenshot: GIMP took too long" >&2; exit 1; }
  sleep 3 # the batch has run; give the canvas and the dock's previews time to draw
  xwd -root -silent -out "$work/screen.xwd"
  exit 0
fi

bash "$root/scripts/setup.sh" packages.txt packages-screenshot.txt
source "$root/scripts/build-env.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_WERROR=ON "${cache_options[@]}" >/dev/null
picture=${1:-document}
case $picture in
  document) cmake --build "$root/build" --target varnel ;;
  filter) cmake --build "$root/build" --target varnel_gimp ;;
  *) echo "usage: gimp-screenshot.sh [document|filter]" >&2; exit 2 ;;
esac

rm -rf "$work"
mkdir -p "$work/config"
[ "$picture" = filter ] || "$root/build/varnel" "$root/samples/astronaut.png" --high 4px --low 4px --blend 0.5 \
  --psd "$work/astronaut.psd"

# GIMP's own settings, fresh: its single window filling the display with a wider right
# dock (room for the layers' names), and the document's sRGB profile kept rather than
# asked about, as a dialog would cover the window.
sed -e "/gimp-single-image-window/{n;s/(position .*)/(position 0 0)/;n;s/(size .*)/(size $width $height)/}" \
    -e 's/(right-docks-width "[0-9]*")/(right-docks-width "300")/' \
    -e 's/(position 336)/(position 200)/' /etc/gimp/2.0/sessionrc >"$work/config/sessionrc"
grep -q "(size $width $height)" "$work/config/sessionrc" ||
  { echo "gimp-screenshot: GIMP's default sessionrc has changed; the window would not fill the display" >&2; exit 1; }
echo '(color-profile-policy keep)' >"$work/config/gimprc"

if [ "$picture" = filter ]; then
  echo "(plug-in-path \"$root/build/gimp/plug-ins:/usr/lib/gimp/2.0/plug-ins\")" >>"$work/config/gimprc"
  # The dialog's last values, as the plug-in keeps them (lines of id=value), then the dialog.
  last=$'High=5\nLow=5\nBlend=0.5\npreview=HighFreq\n'
  bytes=$(printf '%s' "$last" | od -An -v -tu1 | tr -s ' \n' ' ')
  cat >"$work/filter.scm" <<SCM
(let* ((image (vector-ref (cadr (gimp-image-list)) 0))
       (layer (car (gimp-image-get-active-layer image))))
  (gimp-procedural-db-set-data "plug-in-varnel-separate" ${#last} #(${bytes}))
  (plug-in-varnel-separate RUN-INTERACTIVE image layer 0 1 1 1 0 0 0 1 1 1 0))
SCM
  xvfb-run --auto-servernum --server-args="-screen 0 ${width}x${height}x24 -nolisten tcp" \
    bash "$0" --on-display filter
  xwdtopnm "$work/screen.xwd" 2>/dev/null | pnmquant -fs 256 2>/dev/null | pnmtopng -compression 9 >"$work/gimp-filter.png"
  mkdir -p "$root/docs"
  mv "$work/gimp-filter.png" "$root/docs/gimp-filter.png"
  echo "gimp-screenshot: wrote docs/gimp-filter.png ($(stat -c %s "$root/docs/gimp-filter.png") bytes)"
  exit 0
fi

# Lists the stack on stderr, expands every group and selects HighFreq.
cat >"$work/arrange.scm" <<'SCM'
(gimp-message-set-handler CONSOLE)
(define (mode-name mode)
  (cond ((= mode LAYER-MODE-NORMAL) "normal")
        ((= mode LAYER-MODE-LINEAR-LIGHT) "linear light")
        ((= mode LAYER-MODE-PASS-THROUGH) "pass through")
        (else (number->string mode))))
(define (children item) (vector->list (cadr (gimp-item-get-children item))))
(define (group? item) (= (car (gimp-item-is-group item)) TRUE))
(define (arrange items indent)
  (for-each
    (lambda (item)
      (gimp-message (string-append "stack: " indent (car (gimp-item-get-name item))
                                   ", " (mode-name (car (gimp-layer-get-mode item)))
                                   (if (= (car (gimp-item-get-visible item)) TRUE) "" ", hidden")))
      (when (group? item)
        (gimp-item-set-expanded item TRUE)
        (arrange (children item) (string-append indent "  "))))
    items))
(define (find items name)
  (cond ((null? items) #f)
        ((string=? (car (gimp-item-get-name (car items))) name) (car items))
        ((and (group? (car items)) (find (children (car items)) name)))
        (else (find (cdr items) name))))
(let* ((images (cadr (gimp-image-list)))
       (image (vector-ref images 0))
       (layers (vector->list (cadr (gimp-image-get-layers image))))
       (high (find layers "HighFreq")))
  (arrange layers "")
  (if high (gimp-image-set-active-layer image high) (error "no layer HighFreq"))
  (gimp-displays-flush))
SCM

xvfb-run --auto-servernum --server-args="-screen 0 ${width}x${height}x24 -nolisten tcp" \
  bash "$0" --on-display document
echo "gimp-screenshot: the stack as GIMP read it (its whole log: $work/gimp.log):"
sed -n 's/^script-fu[-A-Za-z]*: stack: /  /p' "$work/gimp.log"
# 256 colours, dithered: a third of the size, the portrait hardly changed.
xwdtopnm "$work/screen.xwd" 2>/dev/null | pnmquant -fs 256 2>/dev/null | pnmtopng -compression 9 >"$work/psd-in-gimp.png"
mkdir -p "$root/docs"
mv "$work/psd-in-gimp.png" "$root/docs/psd-in-gimp.png"
echo "gimp-screenshot: wrote docs/psd-in-gimp.png ($(stat -c %s "$root/docs/psd-in-gimp.png") bytes)"
