#!/bin/sh
# check_items_xvfb.sh VIEWER FORM TITLE SHOT: check box, popup and radio buttons operated in
# a real window under Xvfb. The viewer opens FORM; xdotool finds its window by TITLE. A first
# picture must show the box SHOW in the colour the form's compute gives to the values as
# read (CHK off, POP empty, R2 off), and tells where the items lie; then xdotool clicks the
# check box CHK, opens the popup POP and picks its last entry (End, Return), and clicks the
# radio button R2, each step once the last has shown (the popup's list window opened, then
# gone). Until the page timer has run the change pass ImageMagick's import takes the
# window's picture and check_items_pixels.py looks for SHOW, at its rectangle in the form,
# in the colour the compute gives to CHK on, POP PEAR and R2 on. The last picture is kept
# at SHOT. Waits scale with TB_WAIT_SCALE. Without Xvfb, xdotool or ImageMagick the
# check fails.
set -eu
viewer=$1 form=$2 title=$3 shot=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_viewer.sh"
xvfb_prepare viewer_items_xvfb xdotool import python3
mkdir -p "$(dirname "$shot")"
rm -f "$shot"
xvfb_run 1280x1024x24 sh -c '
  viewer=$1 form=$2 title=$3 shot=$4 here=$5
  "$viewer" "$form" & pid=$!
  . "$here/xvfb_viewer.sh"
  xvfb_find_window "$title"
  status=1
  click() { # the centre of an item, as the first picture places it
    set -- $(grep "^$1 " "$HOME/where")
    xdotool mousemove --window "$found" "$2" "$3" click 1
  }
  # The first picture: SHOW in the colour of the values as read, and where the items lie.
  first_picture() {
    import -window "$found" "PNG24:$HOME/before.png" 2>/dev/null &&
      python3 "$here/check_items_pixels.py" colour "$form" "$HOME/before.png" RED SHOW CHK=off POP= R2=off \
        > "$HOME/out" 2>&1 &&
      python3 "$here/check_items_pixels.py" where "$form" "$HOME/before.png" RED CHK POP R2 > "$HOME/where"
  }
  # The last picture: SHOW in the colour of the values chosen.
  last_picture() {
    import -window "$found" "PNG24:$shot" 2>/dev/null &&
      python3 "$here/check_items_pixels.py" colour "$form" "$shot" RED SHOW CHK=on POP=PEAR R2=on > "$HOME/out" 2>&1
  }
  windows_are() { [ "$(xvfb_windows "$pid")" -eq "$1" ]; }
  if [ -z "$found" ]; then
    echo "no window titled $title"
  else
    xvfb_activate
    if ! xvfb_wait 10 first_picture; then
      cat "$HOME/out" 2>/dev/null || true
      echo "the first picture does not show SHOW in its first colour"
      cp "$HOME/before.png" "$shot" 2>/dev/null || true
    else
      cat "$HOME/out"
      shown=$(xvfb_windows "$pid")
      click CHK
      click POP
      # The popup list is a window of its own: the keys go to it once it shows, and the
      # next click once it has gone.
      if ! xvfb_wait 10 windows_are $((shown + 1)); then
        echo "the popup list did not open"
      else
        xdotool key --delay 100 End Return
        xvfb_wait 10 windows_are "$shown" || echo "the popup list did not close"
        click R2
        # The page timer runs the change pass once a second: a few ticks at most.
        xvfb_wait 10 last_picture && status=0
        cat "$HOME/out" 2>/dev/null || true
      fi
    fi
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  exit $status
' check "$viewer" "$form" "$title" "$shot" "$here"
