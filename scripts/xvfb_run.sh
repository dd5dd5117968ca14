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
#
# Nothing it starts outlives it, however it ends (a time-out's SIGKILL included), nor
# outlives the process that started it: CTest ends a test at its time-out by killing the
# processes it finds under the test's, and an X server or a viewer whose parent had already
# gone (a check's own time limit kills this script alone) was left running for hours.
# * The script runs with the parent-death signal SIGKILL (setpriv --pdeathsig, util-linux):
#   the kernel kills it when the process that started it ends.
# * The server runs with the same signal, so it ends with this script.
# * COMMAND runs in a session of its own (setsid), where whatever it starts stays unless
#   it makes a session itself, which no program of this tree does. A watcher holds the
#   reading end of a pipe whose only writer is this script: when the script ends, however
#   it ends, the watcher reads the end of the pipe and kills COMMAND's whole process group
#   and the server, and removes the script's folder. At an ordinary end the script does the same itself, so programs a check
#   left behind end with it too.
set -eu
[ $# -ge 2 ] || { echo "usage: xvfb_run.sh SCREEN COMMAND [ARG...]" >&2; exit 2; }
if [ "${TB_XVFB_RUN_GUARDED:-}" != "$$" ]; then
  command -v setpriv >/dev/null || { echo "setpriv (util-linux) is missing" >&2; exit 1; }
  TB_XVFB_RUN_PARENT=$PPID TB_XVFB_RUN_GUARDED=$$ exec setpriv --pdeathsig KILL sh "$0" "$@"
fi
# The parent may have ended before the signal was set: then this script has another parent.
[ "$PPID" = "${TB_XVFB_RUN_PARENT:-}" ] || exit 1
unset TB_XVFB_RUN_GUARDED TB_XVFB_RUN_PARENT
screen=$1
shift
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/install-deps.sh)" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb_run_XXXXXX")
server=""
group=""
stop() {
  if [ -n "$group" ]; then
    kill -KILL "-$group" 2>/dev/null || true
  fi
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
setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" \
  >"$dir/log" 2>&1 </dev/null &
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
# COMMAND keeps this script's standard input (a command started in the background would
# get /dev/null); setsid does not fork here (a background command leads no process group),
# so COMMAND's process is its session's and group's leader and its id names the group.
exec 4<&0
setsid env -u XAUTHORITY DISPLAY=":$number" "$@" <&4 4<&- &
group=$!
exec 4<&-
mkfifo "$dir/alive"
(
  trap '' INT TERM HUP
  read -r _ <"$dir/alive" || true
  kill -KILL "-$group" "$server" 2>/dev/null || true
  rm -rf "$dir"
) >/dev/null 2>&1 </dev/null &
exec 5>"$dir/alive"
status=0
wait "$group" || status=$?
exit "$status"
