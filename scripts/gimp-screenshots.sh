#!/usr/bin/env bash
# Screenshots of the GIMP plug-in at work, for docs/: each tool's dialog, a
# Remove Background result with its mask, and the Undo History. Runs GIMP
# under a virtual X server against the reference service on loopback, with a
# throw-away HOME and profile; the plug-in comes from the build tree.
#   scripts/gimp-screenshots.sh [build folder]   (after `make gimp`)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs
scripts/install-deps.sh screenshots
cli=$build/bin/qelgenai
[ -x "$build/plug-ins/qelgenai/qelgenai" ] || { echo "build the plug-in first: make gimp" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
source tests/gimp/gimp-session.sh
# The light theme: the dark one's selected rows hide their text.
gimp_profile "$work" "$(realpath "$build/plug-ins")" '(theme "Light")'
start_service "$cli" "$work"
pids+=("$service_pid")
[ -n "$service_url" ] || { cat "$work/serve.err" >&2; exit 1; }
export QELGENAI_SERVICE_URL=$service_url QELGENAI_TOKEN=$service_token

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getdisplaygeometry > /dev/null 2>&1 && break; sleep 0.1; done

# A picture with a plain background and one subject.
convert -size 480x360 xc:'#dfe8f0' -fill '#c03020' -draw 'circle 240,190 240,90' \
  -fill '#2060a0' -draw 'rectangle 200,250 280,330' "$work/picture.png"

# Generate into a blank image and remix its result there; Remove Background
# on the picture, whose own layer is hidden (before any undo step) so the
# masked result shows on its own.
cat > "$work/session.scm" <<SCM
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "$work/picture.png" "picture.png")))
       (source (car (gimp-image-get-active-layer image)))
       (blank (car (gimp-image-new 480 360 RGB)))
       (background (car (gimp-layer-new blank 480 360 RGB-IMAGE "Background" 100 LAYER-MODE-NORMAL))))
  (gimp-image-insert-layer blank background 0 0)
  (gimp-drawable-fill background FILL-WHITE)
  (gimp-image-undo-disable image)
  (gimp-item-set-visible source FALSE)
  (gimp-image-undo-enable image)
  (gimp-image-undo-disable blank)
  (gimp-image-undo-enable blank)
  (gimp-display-new blank)
  (let ((generated (car (plug-in-qelgenai-generate RUN-INTERACTIVE blank background "" "" "" "" 7.5 0 1))))
    (plug-in-qelgenai-remix RUN-INTERACTIVE blank generated "" "" "" "" 0.5 7.5 0 1))
  (gimp-display-new image)
  (plug-in-qelgenai-remove-background RUN-INTERACTIVE image source "")
  (gimp-displays-flush))
SCM

HOME="$work/home" GIMP2_DIRECTORY="$work/profile" LANG=C.UTF-8 \
  gimp -n -f -d -s --batch-interpreter plug-in-script-fu-eval -b "(load \"$work/session.scm\")" \
  > "$work/gimp.log" 2>&1 &
pids+=($!)

# The window called `name`, once it is mapped.
window() { xdotool search --sync --onlyvisible --name "$1" | head -1; }
# Saves window `1` as docs/`2`.png, in few colours to keep it small.
shot() {
  sleep 0.5
  import -window "$1" "$work/$2.png"
  convert "$work/$2.png" -colors 64 "PNG8:$out/$2.png"
}

# Each dialog: Generate before and after accepting the legal notice.
dialog=$(window '^Generate$')
sleep 1
xdotool windowfocus --sync "$dialog"
shot "$dialog" gimp-generate-legal-notice
xdotool key alt+l
sleep 1
xdotool key alt+p
xdotool type --delay 20 "a lighthouse at dusk"
shot "$dialog" gimp-generate-dialog
xdotool key alt+o
dialog=$(window '^Remix$')
sleep 1
xdotool windowfocus --sync "$dialog"
xdotool key alt+p
xdotool type --delay 20 "stained glass"
shot "$dialog" gimp-remix-dialog
xdotool key alt+o
dialog=$(window '^Remove Background$')
sleep 1
xdotool windowfocus --sync "$dialog"
shot "$dialog" gimp-remove-background-dialog
xdotool key alt+o
# The layer previews are drawn when GIMP is idle.
xdotool mousemove 1270 790
sleep 8

# GIMP's window (single-window mode, no window manager): the cut-out over
# the hidden picture and its layer with the mask; then the first image's
# Undo History, one entry per call.
gimp_area=1024x768+200+32
import -window root -crop "$gimp_area" +repage "$work/result.png"
convert "$work/result.png" -colors 128 "PNG8:$out/gimp-remove-background-result.png"
xdotool mousemove 417 83 click 1
sleep 1
xdotool mousemove 256 229 click 1
sleep 1
import -window root -crop "$gimp_area" +repage "$work/undo.png"
convert "$work/undo.png" -colors 128 "PNG8:$out/gimp-undo-history.png"
ls -l "$out"/gimp-*.png
