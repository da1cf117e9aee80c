#!/bin/sh
# Runs the viewer on FOLDER under a virtual X server and works it with xdotool as a user would:
# Right, Left, F11, Escape, three wheel notches at the window's centre, then Page Down until the
# broken and the transparent file. Writes to OUT:
#   names.txt                 the window title after each step (one per line)
#   fs_geometry.txt, normal_geometry.txt   xdotool --shell geometry in and after full screen
#   geometry.txt              the window's geometry at the start
#   first.rgb, second.rgb, back.rgb, fullscreen.rgb, wheel.rgb, broken.rgb, transparent.rgb
#                             raw 8-bit RGB screenshots (SCREEN_W x SCREEN_H)
#   app.log                   the viewer's output
# Usage: viewer_xvfb.sh VIEWER FOLDER OUT
set -eu
app=$1
folder=$2
out=$3
mkdir -p "$out"
exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  set -eu
  app=$1; folder=$2; out=$3
  XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" QT_QPA_PLATFORM=xcb "$app" "$folder" > "$out/app.log" 2>&1 &
  pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  wid=$(xdotool search --sync --onlyvisible --name "Zelvaro" | head -n 1)
  xdotool windowmove --sync "$wid" 0 0 || true
  sleep 1
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  shot() { import -window root "$out/$1.png"; convert-im6.q16 "$out/$1.png" -depth 8 "rgb:$out/$1.rgb"; }
  name() { xdotool getwindowname "$wid" >> "$out/names.txt"; }
  xdotool getwindowgeometry --shell "$wid" > "$out/geometry.txt"
  name; shot first
  xdotool key Right; sleep 1; name; shot second
  xdotool key Left; sleep 1; name; shot back
  xdotool key F11; sleep 1; name
  xdotool getwindowgeometry --shell "$wid" > "$out/fs_geometry.txt"
  shot fullscreen
  xdotool key Escape; sleep 1; name
  xdotool getwindowgeometry --shell "$wid" > "$out/normal_geometry.txt"
  eval $(cat "$out/geometry.txt")
  cx=$((X + WIDTH / 2)); cy=$((Y + HEIGHT / 2))
  echo "CX=$cx" > "$out/cursor.txt"; echo "CY=$cy" >> "$out/cursor.txt"
  xdotool mousemove "$cx" "$cy"; sleep 0.3
  shot before_wheel
  xdotool click 4; sleep 0.2; xdotool click 4; sleep 0.2; xdotool click 4; sleep 1.5
  name; shot wheel
  # The picture is zoomed in now (Right would pan it): Page Down goes on.
  xdotool key Next; sleep 0.5; xdotool key Next; sleep 1; name; shot broken
  xdotool key Next; sleep 1.5; name; shot transparent
' sh "$app" "$folder" "$out"
