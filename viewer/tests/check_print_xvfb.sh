#!/bin/sh
# check_print_xvfb.sh VIEWER FORM TITLE: a form printed from a real window under Xvfb. The
# viewer opens FORM (whose print dialog is off) with --print-output; xdotool finds its
# window by TITLE and presses Enter on the focused print button; pdfinfo then finds the PDF
# file of the form's three pages on Letter paper (PAPERSIZE); the same form printed by the
# command line has the same paper and, page by page, the same text (pdftotext) and fonts
# (pdffonts). Without Xvfb, xdotool or poppler's tools the check fails.
set -eu
viewer=$1 form=$2 title=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_viewer.sh"
xvfb_prepare viewer_print_xvfb xdotool pdfinfo pdftotext pdffonts
xvfb_run 1280x1024x24 sh -c '
  viewer=$1 form=$2 title=$3 here=$4
  pdf="$HOME/printed.pdf"
  PAPERSIZE=letter "$viewer" --print-output "$pdf" "$form" & pid=$!
  . "$here/xvfb_viewer.sh"
  xvfb_find_window "$title"
  status=1
  if [ -z "$found" ]; then
    echo "no window titled $title"
  else
    # The shown window has its page and its focused button: the key goes to it once it
    # has the keyboard focus.
    xvfb_activate
    xdotool key --delay 50 Return
    # A minute, longer in a sanitizer build (TB_WAIT_SCALE).
    printed() {
      [ -s "$pdf" ] && pdfinfo "$pdf" > "$HOME/info" 2>&1 && grep -q "^Pages: *3$" "$HOME/info" &&
        grep -q "612 x 792 pts" "$HOME/info"
    }
    xvfb_wait 60 printed && status=0
    cat "$HOME/info" 2>/dev/null || echo "no PDF at $pdf"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  # The same form printed by the command line: the same paper, and page by page the same
  # text and the same fonts as the window printed.
  if [ $status -eq 0 ]; then
    cli="$HOME/cli.pdf"
    PAPERSIZE=letter "$viewer" --print-output "$cli" --print "$form" > "$HOME/cli.out" 2>&1 ||
      { echo "the print from the command line failed:"; cat "$HOME/cli.out"; status=1; }
    [ "$(pdfinfo "$pdf" | grep "^Page size")" = "$(pdfinfo "$cli" | grep "^Page size")" ] ||
      { echo "the paper differs"; status=1; }
    for n in 1 2 3; do
      [ "$(pdftotext -layout -f $n -l $n "$pdf" -)" = "$(pdftotext -layout -f $n -l $n "$cli" -)" ] ||
        { echo "page $n: the text differs"; status=1; }
      fonts() { pdffonts -f $n -l $n "$1" | awk "NR > 2 { print \$1, \$2 }" | sed "s/^[A-Z]*+//" | sort; }
      [ "$(fonts "$pdf")" = "$(fonts "$cli")" ] || { echo "page $n: the fonts differ"; fonts "$pdf"; fonts "$cli"; status=1; }
    done
  fi
  exit $status
' check "$viewer" "$form" "$title" "$here"
