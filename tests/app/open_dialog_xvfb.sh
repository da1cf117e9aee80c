#!/bin/sh
# Runs the viewer under a virtual X server, presses Ctrl+O, types IMAGE into the open dialog's
# file-name field, waits for the preview, takes a screenshot, accepts with Return and takes a
# screenshot of the window afterwards. Writes to OUT:
#   dialog.png, after.png   screenshots of the whole screen (1024 x 768)
#   geometry.txt            the main window's position and size (xdotool --shell format)
#   app.log                 the viewer's output
# Usage: open_dialog_xvfb.sh VIEWER IMAGE OUT
set -eu
app=$1
image=$2
out=$3
mkdir -p "$out"
exec xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  set -eu
  app=$1; image=$2; out=$3
  QT_QPA_PLATFORM=xcb "$app" > "$out/app.log" 2>&1 &
  pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  wid=$(xdotool search --sync --onlyvisible --name "ZelvaroView with Custom Scrollbars" | head -n 1)
  xdotool windowmove --sync "$wid" 0 0 || true
  sleep 1
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key ctrl+o
  dlg=$(xdotool search --sync --onlyvisible --name "^Open$" | head -n 1)
  xdotool windowmove --sync "$dlg" 0 0 || true
  sleep 1
  xdotool getwindowgeometry --shell "$dlg" > "$out/dialog_geometry.txt"
  # The file-name field has the keyboard focus inside the dialog; without a window manager the
  # dialog gets the input focus of the display by a click into it.
  xdotool windowfocus --sync "$dlg" 2>/dev/null || true
  xdotool mousemove --window "$dlg" 5 5 click 1
  sleep 0.5
  xdotool type --delay 15 "$image"
  sleep 2
  import -window root "$out/dialog.png"
  xdotool key Return
  sleep 2
  xdotool getwindowgeometry --shell "$wid" > "$out/geometry.txt"
  import -window root "$out/after.png"
' sh "$app" "$image" "$out"
