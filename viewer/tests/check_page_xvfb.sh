#!/bin/sh
# check_page_xvfb.sh VIEWER FORM TITLE: the viewer shows FORM in a real window under Xvfb;
# ImageMagick's import takes the window's picture at 100 % and after each of three presses
# of Ctrl+= (110, 125 and 150 %), and check_page_pixels.py finds every box, label and line
# where and in the colour the form gives (the red box anchors the page in the picture).
# Without xvfb-run, xdotool or ImageMagick the check fails.
set -eu
viewer=$1 form=$2 title=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_viewer.sh"
xvfb_prepare viewer_page_xvfb xdotool import
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  viewer=$1 form=$2 title=$3 here=$4
  "$viewer" "$form" & pid=$!
  . "$here/xvfb_viewer.sh"
  xvfb_find_window "$title"
  status=0
  if [ -z "$found" ]; then
    echo "no window titled $title"
    status=1
  else
    # A picture passes once the window has settled and drawn; a few tries each.
    shoot() {
      for i in $(seq 1 15); do
        sleep 0.3
        import -window "$found" "$HOME/page-$1.png" 2>/dev/null || continue
        python3 "$here/check_page_pixels.py" "$form" "$HOME/page-$1.png" "$1" --anchor RED > "$HOME/out-$1" 2>&1 && {
          cat "$HOME/out-$1"; return 0; }
      done
      cat "$HOME/out-$1"
      return 1
    }
    shoot 100 || status=1
    for zoom in 110 125 150; do
      xdotool windowactivate --sync "$found" 2>/dev/null || xdotool windowfocus "$found" || true
      xdotool key --window "$found" ctrl+equal
      shoot "$zoom" || status=1
    done
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  exit $status
' check "$viewer" "$form" "$title" "$here"
