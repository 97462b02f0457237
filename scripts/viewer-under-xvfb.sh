# Shared by the scripts that drive the real viewer window under Xvfb (source it, do not run it).
#
#   run_under_xvfb MARKER "$0" ARGS...  re-runs the calling script under xvfb-run once
#                                       (MARKER names the variable that says it already is)
#   prepare_viewer ZOOMVANE DICTIONARY  copies the viewer and DICTIONARY (as its SR.dic) into a
#                                       temporary folder removed at exit, and sets the
#                                       environment for the X platform; sets $work
#   start_viewer [PICTURE]              starts the copy, waits for its window; sets $pid,
#                                       $window and the window's X, Y, WIDTH, HEIGHT
#   zoom_in_at DX DY NOTCHES [PAUSE]    a click at (DX, DY) in the window, then NOTCHES wheel
#                                       notches up, PAUSE seconds apart

run_under_xvfb() {
  local marker="$1"
  shift
  if [[ -z "${!marker:-}" ]]; then
    for tool in xvfb-run xauth xdotool; do
      command -v "$tool" >/dev/null ||
        { echo "$tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
    done
    exec env "$marker=1" xvfb-run -a -s "-screen 0 1280x800x24" "$@"
  fi
}

prepare_viewer() {
  work="$(mktemp -d)"
  pid=""
  trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
  cp "$1" "$work/zoomvane"
  cp "$2" "$work/SR.dic"
  # The viewer's settings stay in the temporary folder, away from the user's own.
  export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}

start_viewer() {
  "$work/zoomvane" "$@" &
  pid=$!
  window="$(timeout 20 xdotool search --sync --onlyvisible --name 'Zoomvane   Ver' | head -n 1)"
  eval "$(xdotool getwindowgeometry --shell "$window")"
}

zoom_in_at() {
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
  for ((i = 0; i < $3; ++i)); do
    xdotool click 4
    sleep "${4:-0.2}"
  done
}
