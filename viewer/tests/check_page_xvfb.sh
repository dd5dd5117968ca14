#!/bin/sh
# check_page_xvfb.sh VIEWER FORM TITLE: the viewer shows FORM in a real window under Xvfb;
# ImageMagick's import takes the window's picture at 100 % and after each of three presses
# of Ctrl+= (110, 125 and 150 %), and check_page_pixels.py finds every box, label and line
# where and in the colour the form gives (the red box anchors the page in the picture).
# Without xvfb-run, xdotool or ImageMagick the check fails.
set -eu
viewer=$1 form=$2 title=$3
here=$(cd "$(dirname "$0")" && pwd)
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing"; exit 1; }
for tool in xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 1; }
done
home=$(mktemp -d /tmp/viewer_page_xvfb_XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
       XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  viewer=$1 form=$2 title=$3 here=$4
  "$viewer" "$form" & pid=$!
  found=""
  for i in $(seq 1 100); do
    found=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1) && [ -n "$found" ] && break
    sleep 0.2
  done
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
