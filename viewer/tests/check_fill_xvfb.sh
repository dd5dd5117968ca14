#!/bin/sh
# check_fill_xvfb.sh VIEWER FORM TITLE SHOT: a form filled in a real window under Xvfb. The
# viewer opens FORM; xdotool finds its window by TITLE and types 12, Tab, 30, Tab into the
# focused field (the first of the page) once the window has the keyboard focus; until the
# page timer has run the change pass ImageMagick's import takes the window's picture and
# check_fill_pixels.py looks for the total field, at its rectangle in the form, in the
# colour the form's compute gives to 42. The picture is kept at SHOT. Waits scale with
# TB_WAIT_SCALE. Without Xvfb, xdotool or ImageMagick the check fails.
set -eu
viewer=$1 form=$2 title=$3 shot=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_viewer.sh"
xvfb_prepare viewer_fill_xvfb xdotool import python3
mkdir -p "$(dirname "$shot")"
rm -f "$shot"
xvfb_run 1280x1024x24 sh -c '
  viewer=$1 form=$2 title=$3 shot=$4 here=$5
  "$viewer" "$form" & pid=$!
  . "$here/xvfb_viewer.sh"
  xvfb_find_window "$title"
  status=1
  if [ -z "$found" ]; then
    echo "no window titled $title"
  else
    # The shown window has its page and its first focus: the keys go to it once it has
    # the keyboard focus.
    xvfb_activate
    xdotool type --delay 50 "12"
    xdotool key --delay 50 Tab
    xdotool type --delay 50 "30"
    xdotool key --delay 50 Tab
    # The page timer runs the change pass once a second: a few ticks at most.
    shows_total() {
      import -window "$found" "PNG24:$shot" 2>/dev/null &&
        python3 "$here/check_fill_pixels.py" "$form" "$shot" RED TOTAL 42 > "$HOME/out" 2>&1
    }
    xvfb_wait 10 shows_total && status=0
    cat "$HOME/out" 2>/dev/null || true
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  exit $status
' check "$viewer" "$form" "$title" "$shot" "$here"
