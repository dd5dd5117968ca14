# Shared by the real-window checks (sourced, POSIX sh). No check sleeps for a fixed time:
# each waits for a condition, asked every 0.2 s within a limit that TB_WAIT_SCALE
# multiplies (a sanitizer build runs the viewer several times slower).
# xvfb_prepare NAME TOOL...: fails the check when Xvfb or a TOOL is missing, makes a
# private home in TMPDIR, else /tmp (removed at exit), and exports the environment a viewer
# runs in under Xvfb.
# xvfb_wait SECONDS COMMAND...: runs COMMAND until it succeeds, for at most SECONDS (scaled);
# fails when it never did.
# xvfb_run SCREEN COMMAND...: runs COMMAND on a new X server of its own (scripts/xvfb_run.sh);
# the check sets here to this folder before it sources this file.
# xvfb_find_window TITLE (inside the xvfb_run script): sets found to the id of the shown
# window titled TITLE, waiting up to 20 s (scaled); empty when none came. The viewer gives
# its window the shown page's title once the page is built and its first focus chosen.
# xvfb_activate (inside the xvfb_run script): gives the found window the keyboard focus and
# waits until the X server says it has it.
# xvfb_windows PID (inside the xvfb_run script): how many shown windows the process has (a
# popup list is one of its own).
xvfb_prepare() {
  xvfb_name=$1
  shift
  for tool in Xvfb "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 1; }
  done
  home=$(mktemp -d "${TMPDIR:-/tmp}/${xvfb_name}_XXXXXX")
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 "$home/run"
  export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
         XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" QT_QPA_PLATFORM=xcb
}

xvfb_run() {
  sh "$here/../../scripts/xvfb_run.sh" "$@"
}

xvfb_wait() {
  xvfb_tries=$(( $1 * ${TB_WAIT_SCALE:-1} * 5 ))
  shift
  until "$@"; do
    xvfb_tries=$((xvfb_tries - 1))
    [ "$xvfb_tries" -gt 0 ] || return 1
    sleep 0.2
  done
}

xvfb_shown_window() {
  found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
  [ -n "$found" ]
}

xvfb_find_window() {
  found=""
  xvfb_wait 20 xvfb_shown_window "$1" || found=""
}

xvfb_activate() {
  xdotool windowactivate --sync "$found" 2>/dev/null || xdotool windowfocus --sync "$found" || true
}

xvfb_windows() {
  xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l
}
