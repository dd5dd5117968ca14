#!/bin/sh
# check_items_xvfb.sh VIEWER FORM TITLE SHOT: check box, popup and radio buttons operated in
# a real window under Xvfb. The viewer opens FORM; xdotool finds its window by TITLE. A first
# picture must show the box SHOW in the colour the form's compute gives to the values as
# read (CHK off, POP empty, R2 off), and tells where the items lie; then xdotool clicks the
# check box CHK, opens the popup POP and picks its last entry (End, Return), and clicks the
# radio button R2. After the next tick of the page timer ImageMagick's import takes the
# window's picture and check_items_pixels.py finds SHOW, at its rectangle in the form, in
# the colour the compute gives to CHK on, POP PEAR and R2 on. The last picture is kept at
# SHOT. Without xvfb-run, xdotool or ImageMagick the check fails.
set -eu
viewer=$1 form=$2 title=$3 shot=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_viewer.sh"
xvfb_prepare viewer_items_xvfb xdotool import python3
mkdir -p "$(dirname "$shot")"
rm -f "$shot"
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  viewer=$1 form=$2 title=$3 shot=$4 here=$5
  "$viewer" "$form" & pid=$!
  . "$here/xvfb_viewer.sh"
  xvfb_find_window "$title"
  status=1
  click() { # the centre of an item, as the first picture places it
    set -- $(grep "^$1 " "$HOME/where")
    xdotool mousemove --window "$found" "$2" "$3" click 1
    sleep 0.3
  }
  if [ -z "$found" ]; then
    echo "no window titled $title"
  else
    # The window settles (its page built and shown) before the clicks.
    xvfb_activate
    before=""
    for i in $(seq 1 10); do
      import -window "$found" "PNG24:$HOME/before.png" 2>/dev/null || { sleep 0.5; continue; }
      if python3 "$here/check_items_pixels.py" colour "$form" "$HOME/before.png" RED SHOW CHK=off POP= R2=off \
           > "$HOME/out" 2>&1 &&
         python3 "$here/check_items_pixels.py" where "$form" "$HOME/before.png" RED CHK POP R2 > "$HOME/where"; then
        before=yes
        break
      fi
      sleep 0.5
    done
    cat "$HOME/out" 2>/dev/null || true
    if [ -z "$before" ]; then
      echo "the first picture does not show SHOW in its first colour"
      cp "$HOME/before.png" "$shot" 2>/dev/null || true
    else
      click CHK
      click POP
      sleep 0.5
      xdotool key --delay 100 End Return
      sleep 0.3
      click R2
      # The page timer runs the change pass once a second: a few ticks at most.
      for i in $(seq 1 10); do
        sleep 0.5
        import -window "$found" "PNG24:$shot" 2>/dev/null || continue
        if python3 "$here/check_items_pixels.py" colour "$form" "$shot" RED SHOW CHK=on POP=PEAR R2=on \
             > "$HOME/out" 2>&1; then
          status=0
          break
        fi
      done
      cat "$HOME/out" 2>/dev/null || true
    fi
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  exit $status
' check "$viewer" "$form" "$title" "$shot" "$here"
