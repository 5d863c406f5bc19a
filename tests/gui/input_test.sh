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
focus_window "$win"

# How many lines of the probe's so far match the pattern.
said() {
  grep -c "$1" "$GUI_TMP/out.log" || true
}
# Waits until the probe has said a line matching the pattern (that many times).
await_said() {
  local pattern=$1 times=${2:-1}
  wait_until "$GUI_LIMIT" test_said "$pattern" "$times" ||
    fail "the probe never said '$pattern': $(cat "$GUI_TMP/out.log")"
}
test_said() {
  [ "$(said "$1")" -ge "$2" ]
}

# Held for a second, long past the auto-repeat's start, and over some frames.
xdotool keydown w
await_said '^tap W$'
sleep 1.0
await_said '^held W$'
xdotool keyup w
await_said '^release W after'
# Each notch waits for its own frame: two in one frame would add up to 0.
xdotool click 4
await_said '^wheel 120$'
xdotool click 5
await_said '^wheel -120$'
xdotool type --delay 30 "abc"
# Frames that read the wheel but not the queue pass over the typed characters.
xdotool click 4
await_said '^wheel 120$' 2
xdotool click 5
await_said '^wheel -120$' 2
xdotool key Tab
await_said '^chars '
"$CLOSE" "$win"
wait_exit "$GAME_PID" "$GUI_LIMIT" || fail "probe did not end"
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
