#!/bin/sh
# check_window_xvfb.sh VIEWER FORM TITLE: the real window under Xvfb. The viewer opens the
# form; xdotool finds its window by the form's title and reports a size with room for the
# tool bar and the page; ImageMagick's import takes the window's picture, which has the
# window's size and a tool bar across its top: the band there is not one flat colour (its
# grey levels spread, by ImageMagick's statistics). A display is needed: without xvfb-run,
# xdotool or ImageMagick the check fails.
set -eu
viewer=$1 form=$2 title=$3
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing"; exit 1; }
for tool in xdotool import identify convert; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 1; }
done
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
    # The picture is taken once the window has its form (its size settles) and has drawn.
    shot="$HOME/window.png"
    for i in $(seq 1 25); do
      sleep 0.2
      geometry=$(xdotool getwindowgeometry "$found" | sed -n "s/.*Geometry: \([0-9]*x[0-9]*\).*/\1/p")
      width=${geometry%x*} height=${geometry#*x}
      import -window "$found" "$shot" 2>/dev/null || continue
      picture=$(identify -format "%wx%h" "$shot")
      # The tool bar: the top 24 rows; a blank band has no spread of grey at all.
      spread=$(convert "$shot" -crop "${width}x24+0+0" +repage -colorspace Gray -format "%[fx:standard_deviation]" info:)
      if [ "$picture" = "$geometry" ] && [ "$height" -gt 150 ] && \
         awk -v s="$spread" "BEGIN { exit !(s > 0.02) }"; then
        status=0
        break
      fi
    done
    echo "picture $picture of window $geometry, tool bar band spread $spread"
  else
    echo "no window titled $3"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  exit $status
' check "$viewer" "$form" "$title"
