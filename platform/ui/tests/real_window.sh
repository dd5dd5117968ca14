#!/bin/sh
# What a real window shows, under Xvfb: a dialog built from a bundle's description is
# found by its title (xdotool), has a visible picture of its size (ImageMagick's import),
# and Return presses its default button, which ends it with that button's id.
# usage: real_window.sh <show_dialog program> <description> <title> <default button id>
set -u
program=$1 description=$2 title=$3 want=$4
for tool in xdotool import xwininfo; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/install-deps.sh)"; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "no display: run under scripts/xvfb_run.sh"; exit 1; }
QT_QPA_PLATFORM=xcb "$program" "$description" 20 &
pid=$!
window=$(timeout 15 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1)
if [ -z "$window" ]; then
  echo "no window titled '$title'"
  kill "$pid" 2>/dev/null
  exit 1
fi
shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot"' EXIT
import -window "$window" "$shot" || { echo "import failed"; kill "$pid"; exit 1; }
size=$(identify -format '%w %h' "$shot")
set -- $size
if [ "$1" -lt 50 ] || [ "$2" -lt 30 ]; then
  echo "window picture is only $size"
  kill "$pid"
  exit 1
fi
# No window manager runs under Xvfb: the window takes the focus itself.
xdotool windowfocus --sync "$window" key --clearmodifiers Return
wait "$pid"
status=$?
if [ "$status" -ne "$want" ]; then
  echo "the dialog ended with $status, want $want"
  exit 1
fi
echo "window '$title' ($size) ended with $status"
