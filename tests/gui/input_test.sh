#!/usr/bin/env bash
# Input semantics of the real window layer, driven by xdotool under Xvfb:
# a held key taps once however long it auto-repeats, one wheel notch is 120,
# typed characters wait in their queue across frames until read.
# Usage: input_test.sh GAME_BINARY CLOSE_TOOL   (the probe sits beside the close tool)
set -euo pipefail
CLOSE=$2
PROBE="$(dirname "$CLOSE")/input_probe"
. "$(dirname "$0")/lib.sh"

start_xvfb
xset r rate 200 40 2>/dev/null || true  # fast auto-repeat, so holding 1 s repeats for sure
"$PROBE" >"$GUI_TMP/out.log" 2>"$GUI_TMP/err.log" &
GAME_PID=$!
win=$(wait_for_window "Quelvar input probe") || fail "no probe window: $(cat "$GUI_TMP/err.log")"
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.3

xdotool keydown w; sleep 1.0; xdotool keyup w
sleep 0.2
xdotool click 4
sleep 0.2
xdotool click 5
sleep 0.2
xdotool type --delay 30 "abc"
sleep 0.5  # many frames pass; nothing reads the queue yet
xdotool key Tab
sleep 0.3
"$CLOSE" "$win"
wait_exit "$GAME_PID" 20 || fail "probe did not end"
GAME_PID=""
rc=$EXIT_STATUS
out=$(cat "$GUI_TMP/out.log")
echo "$out"
[ "$rc" = "0" ] || fail "probe exit status $rc"
[ "$(grep -c '^tap W$' <<<"$out")" = "1" ] || fail "holding W must tap once"
held=$(sed -n 's/^release W after \([0-9]*\) frames$/\1/p' <<<"$out")
[ -n "$held" ] && [ "$held" -gt 5 ] || fail "W was not held across frames"
grep -q '^wheel 120$' <<<"$out" || fail "one notch away must read 120"
grep -q '^wheel -120$' <<<"$out" || fail "one notch toward must read -120"
grep -q '^chars \[w*abc\]$' <<<"$out" || fail "typed characters were lost"
grep -q '^closed$' <<<"$out" || fail "win_run did not return"
echo "ok"
