#!/bin/sh
# xvfb_run.sh SCREEN COMMAND [ARG...]: runs COMMAND with DISPLAY naming a new Xvfb server
# whose screen 0 is SCREEN (WIDTHxHEIGHTxDEPTH), stops the server when COMMAND ends, and
# exits with COMMAND's status.
#
# The server chooses its own display number (-displayfd) and takes that number's lock in one
# step, so any number of these, and other programs' servers on the same machine, may start
# at the same moment. xvfb-run -a looks for a free number first and starts the server on
# it afterwards: two runs started together pick the same number and one of them ends up
# without a server. The number arrives once the server accepts connections.
#
# The server runs with -noreset: by default an X server resets itself whenever its last
# client has gone, and a client that connects during the reset is refused. A check starts
# and ends several clients one after another (the viewer, xdotool, import), so now and then
# one of them found no display, more often on a loaded machine.
set -eu
[ $# -ge 2 ] || { echo "usage: xvfb_run.sh SCREEN COMMAND [ARG...]" >&2; exit 2; }
screen=$1
shift
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/install-deps.sh)" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb_run_XXXXXX")
server=""
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
# The server writes its number and a newline; end of file (no number) when it failed.
number=$(head -n 1 "$dir/display" || true)
case "$number" in
  '' | *[!0-9]*)
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
    ;;
esac
# In a sanitizer build the programs on this display run without the leak check at exit:
# Qt's X11 platform starts a D-Bus thread (the accessibility bridge) whose blocks are now
# and then reported lost when the process ends while that thread is still going (seen once
# in a whole sanitizer suite, in a command-line print). The same programs' leaks are
# checked where they run offscreen; every other sanitizer check stays on here.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
  export ASAN_OPTIONS
fi
status=0
env -u XAUTHORITY DISPLAY=":$number" "$@" || status=$?
exit "$status"
