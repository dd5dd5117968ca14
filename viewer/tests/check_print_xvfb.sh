#!/bin/sh
# check_print_xvfb.sh VIEWER FORM TITLE: a form printed from a real window under Xvfb. The
# viewer opens FORM (whose print dialog is off) with --print-output; xdotool finds its
# window by TITLE and presses Enter on the focused print button; pdfinfo then finds the PDF
# file of the form's three pages on Letter paper. Without xvfb-run, xdotool or pdfinfo the
# check fails.
set -eu
viewer=$1 form=$2 title=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_viewer.sh"
xvfb_prepare viewer_print_xvfb xdotool pdfinfo
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  viewer=$1 form=$2 title=$3 here=$4
  pdf="$HOME/printed.pdf"
  "$viewer" --print-output "$pdf" "$form" & pid=$!
  . "$here/xvfb_viewer.sh"
  xvfb_find_window "$title"
  status=1
  if [ -z "$found" ]; then
    echo "no window titled $title"
  else
    # The window settles (its page built, the button focused) before the key goes to it.
    xvfb_activate
    xdotool key --delay 50 Return
    # A minute, longer in a sanitizer build (TB_WAIT_SCALE).
    for i in $(seq 1 $((120 * ${TB_WAIT_SCALE:-1}))); do
      if [ -s "$pdf" ] && pdfinfo "$pdf" > "$HOME/info" 2>&1 && grep -q "^Pages: *3$" "$HOME/info" &&
         grep -q "612 x 792 pts" "$HOME/info"; then
        status=0
        break
      fi
      sleep 0.5
    done
    cat "$HOME/info" 2>/dev/null || echo "no PDF at $pdf"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  exit $status
' check "$viewer" "$form" "$title" "$here"
