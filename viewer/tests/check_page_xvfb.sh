#!/bin/sh
# check_page_xvfb.sh VIEWER FORM TITLE: the viewer shows FORM in a real window under Xvfb;
# ImageMagick's import takes the window's picture at 100 % and after each of three presses
# of Ctrl+= (110, 125 and 150 %), and check_page_pixels.py finds every box, label and line
# where and in the colour the form gives (the red box anchors the page in the picture).
# Each picture is taken again until it passes or its wait, scaled by TB_WAIT_SCALE, ends.
# Without Xvfb, xdotool or ImageMagick the check fails.
set -eu
viewer=$1 form=$2 title=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_viewer.sh"
xvfb_prepare viewer_page_xvfb xdotool import
xvfb_run 1280x1024x24 sh -c '
  viewer=$1 form=$2 title=$3 here=$4
  "$viewer" "$form" & pid=$!
  . "$here/xvfb_viewer.sh"
  xvfb_find_window "$title"
  status=0
  if [ -z "$found" ]; then
    echo "no window titled $title"
    status=1
  else
    # A picture passes once the window has drawn the page at the zoom.
    picture() {
      import -window "$found" "PNG24:$HOME/page-$1.png" 2>/dev/null &&
        python3 "$here/check_page_pixels.py" "$form" "$HOME/page-$1.png" "$1" --anchor RED > "$HOME/out-$1" 2>&1
    }
    shoot() {
      xvfb_wait 5 picture "$1" && status_of_shot=0 || status_of_shot=1
      cat "$HOME/out-$1" 2>/dev/null || true
      return $status_of_shot
    }
    shoot 100 || status=1
    for zoom in 110 125 150; do
      xvfb_activate
      xdotool key --window "$found" ctrl+equal
      shoot "$zoom" || status=1
    done
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  exit $status
' check "$viewer" "$form" "$title" "$here"
