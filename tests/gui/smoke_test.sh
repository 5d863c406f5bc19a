#!/usr/bin/env bash
# The real game under Xvfb: its window appears with the right title and size,
# it draws something, and closing the window ends the process with status 0.
# Usage: smoke_test.sh GAME_BINARY CLOSE_TOOL
set -euo pipefail
GAME=$1
CLOSE=$2
. "$(dirname "$0")/lib.sh"

start_xvfb
"$GAME" >"$GUI_TMP/out.log" 2>"$GUI_TMP/err.log" &
GAME_PID=$!

win=$(wait_for_window Quelvar) || { cat "$GUI_TMP/err.log" >&2; fail "no window titled Quelvar"; }
geom=$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geom" = "960x540" ] || fail "client area is $geom, expected 960x540"

shot="${QV_SCREENSHOT_DIR:-$GUI_TMP}/smoke.png"
wait_drawn "$shot"
colours=$(colour_count "$shot" 960x540+0+0)

close_expect_exit0 "$win" "$GUI_LIMIT"
rc=$EXIT_STATUS
[ ! -s "$GUI_TMP/err.log" ] || fail "unexpected output on stderr: $(cat "$GUI_TMP/err.log")"
echo "ok: window $geom, $colours colours, exit $rc"

# Without a display the game says so on one line and ends with 101.
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY "$GAME" >/dev/null 2>"$GUI_TMP/nodisplay.log" || rc=$?
[ "$rc" = "101" ] || fail "without a display the exit status is $rc, expected 101"
[ "$(wc -l <"$GUI_TMP/nodisplay.log")" = "1" ] || fail "without a display stderr is: $(cat "$GUI_TMP/nodisplay.log")"
echo "ok: no display -> 101: $(cat "$GUI_TMP/nodisplay.log")"
