#!/usr/bin/env bash
# The viewer's --help and --version answer on standard output and exit 0, an unknown option is
# refused with one line on standard error and exit status 2; none of them needs a display (the
# X platform without one would abort a program that tried to open a window).
#
# usage: viewer_command_line.sh ZOOMVANE
set -uo pipefail
zoomvane="$1"
out="$(mktemp)" err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
fail() { echo "viewer_command_line: $*" >&2; exit 1; }

run() {
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$zoomvane" "$@" >"$out" 2>"$err"
}

run --help; rc=$?
[[ $rc == 0 ]] || fail "--help exited with $rc"
head -n 1 "$out" | grep -q '^Usage: zoomvane' || fail "--help printed no usage"
[[ ! -s "$err" ]] || fail "--help wrote to standard error: $(cat "$err")"

run --version; rc=$?
[[ $rc == 0 ]] || fail "--version exited with $rc"
grep -qx 'zoomvane [0-9.]*' "$out" || fail "--version printed \"$(cat "$out")\""

run --frobnicate picture.png; rc=$?
[[ $rc == 2 ]] || fail "an unknown option exited with $rc"
[[ ! -s "$out" ]] || fail "an unknown option wrote to standard output"
[[ "$(wc -l <"$err")" == 1 ]] && grep -q -- '--frobnicate' "$err" ||
  fail "an unknown option was refused with \"$(cat "$err")\""
echo "viewer_command_line: --help, --version and an unknown option answered on the terminal"
