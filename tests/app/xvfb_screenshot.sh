#!/bin/sh
# Runs the viewer under a virtual X server, shrinks its window below the size of its image,
# takes a screenshot, presses Zoom In (Ctrl+=) and takes another. Writes to OUT:
#   before.rgb, after.rgb   raw 8-bit RGB pictures of the screen (1024 x 768)
#   geometry.txt            the window's position and size (xdotool --shell format)
# Usage: xvfb_screenshot.sh VIEWER OUT
set -eu
app=$1
out=$2
mkdir -p "$out"
exec xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  set -eu
  app=$1; out=$2
  QT_QPA_PLATFORM=xcb "$app" > "$out/app.log" 2>&1 &
  pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  wid=$(xdotool search --sync --onlyvisible --name "ZelvaroView with Custom Scrollbars" | head -n 1)
  xdotool windowmove --sync "$wid" 0 0 || true
  xdotool windowsize --sync "$wid" 640 400 || true
  sleep 1
  xdotool getwindowgeometry --shell "$wid" > "$out/geometry.txt"
  import -window root "$out/before.png"
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key ctrl+equal
  sleep 1
  import -window root "$out/after.png"
  convert-im6.q16 "$out/before.png" -depth 8 "rgb:$out/before.rgb"
  convert-im6.q16 "$out/after.png" -depth 8 "rgb:$out/after.rgb"
' sh "$app" "$out"
