#!/bin/sh
# check_window_xvfb.sh VIEWER FORM TITLE: the real window under Xvfb. The viewer opens the
# form; xdotool finds its window by the form's title and reports a size with room for the
# tool bar and the page. A display is needed: without xvfb-run or xdotool the check fails.
set -eu
viewer=$1 form=$2 title=$3
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing"; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is missing"; exit 1; }
home=$(mktemp -d /tmp/viewer_xvfb_XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
       XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  "$1" "$2" & pid=$!
  found=""
  for i in $(seq 1 100); do
    found=$(xdotool search --name "^$3\$" 2>/dev/null | head -n 1) && [ -n "$found" ] && break
    sleep 0.2
  done
  status=1
  if [ -n "$found" ]; then
    xdotool getwindowgeometry "$found"
    height=$(xdotool getwindowgeometry "$found" | sed -n "s/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p")
    [ "$height" -gt 400 ] && status=0
  else
    echo "no window titled $3"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  exit $status
' check "$viewer" "$form" "$title"
