# Shared by the real-window checks (sourced, POSIX sh).
# xvfb_prepare NAME TOOL...: fails the check when xvfb-run or a TOOL is missing, makes a
# private home (removed at exit) and exports the environment a viewer runs in under Xvfb.
# xvfb_find_window TITLE (inside the xvfb-run script): sets found to the id of the window
# titled TITLE, waiting up to 20 s; empty when none came.
# xvfb_activate (inside the xvfb-run script): gives the found window a second to settle
# (its page built and shown), then the keyboard focus.
xvfb_prepare() {
  xvfb_name=$1
  shift
  for tool in xvfb-run "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 1; }
  done
  home=$(mktemp -d "/tmp/${xvfb_name}_XXXXXX")
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 "$home/run"
  export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
         XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" QT_QPA_PLATFORM=xcb
}

xvfb_find_window() {
  found=""
  for i in $(seq 1 100); do
    found=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$found" ] && break
    sleep 0.2
  done
}

xvfb_activate() {
  sleep 1
  xdotool windowactivate --sync "$found" 2>/dev/null || xdotool windowfocus --sync "$found" || true
}
