#!/bin/sh
# check_window_xvfb.sh VIEWER FORM TITLE: the real window under Xvfb. The viewer opens the
# form; xdotool finds its window by the form's title and reports a size with room for the
# tool bar and the page; ImageMagick's import takes the window's picture, which has the
# window's size and a tool bar across its top: the band there is not one flat colour (its
# grey levels spread, by ImageMagick's statistics), taken again until it does or its wait,
# scaled by TB_WAIT_SCALE, ends. A display is needed: without Xvfb, xdotool or
# ImageMagick the check fails.
set -eu
viewer=$1 form=$2 title=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_viewer.sh"
xvfb_prepare viewer_xvfb xdotool import identify convert
xvfb_run 1280x1024x24 sh -c '
  here=$4
  "$1" "$2" & pid=$!
  . "$here/xvfb_viewer.sh"
  xvfb_find_window "$3"
  status=1
  if [ -n "$found" ]; then
    xdotool getwindowgeometry "$found"
    # The picture is taken once the window has its form (its size settles) and has drawn.
    shot="$HOME/window.png"
    settled() {
      geometry=$(xdotool getwindowgeometry "$found" | sed -n "s/.*Geometry: \([0-9]*x[0-9]*\).*/\1/p")
      width=${geometry%x*} height=${geometry#*x}
      import -window "$found" "$shot" 2>/dev/null || return 1
      picture=$(identify -format "%wx%h" "$shot")
      # The tool bar: the top 24 rows; a blank band has no spread of grey at all.
      spread=$(convert "$shot" -crop "${width}x24+0+0" +repage -colorspace Gray -format "%[fx:standard_deviation]" info:)
      [ "$picture" = "$geometry" ] && [ "$height" -gt 150 ] && awk -v s="$spread" "BEGIN { exit !(s > 0.02) }"
    }
    picture="" geometry="" spread=""
    xvfb_wait 5 settled && status=0
    echo "picture $picture of window $geometry, tool bar band spread $spread"
  else
    echo "no window titled $3"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  exit $status
' check "$viewer" "$form" "$title" "$here"
