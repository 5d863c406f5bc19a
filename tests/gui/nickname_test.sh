#!/usr/bin/env bash
# The real game started with only a home folder known keeps the nickname typed
# in the menu: starting the training saves it under ~/.local/share/Quelvar,
# and the next start shows it in the name field again.
# Usage: nickname_test.sh GAME_BINARY CLOSE_TOOL
set -euo pipefail
GAME=$1
CLOSE=$2
. "$(dirname "$0")/lib.sh"
SHOTS="${QV_SCREENSHOT_DIR:-$GUI_TMP}"
FILE="$HOME/.local/share/Quelvar/nickname.txt"
FIELD=780x30+76+123  # inside the name field at 960x540, clear of its rounded corners

# Starts the game and waits for its first drawn frame; sets WIN.
start_game() {
  "$GAME" >"$GUI_TMP/out.log" 2>"$GUI_TMP/err.log" &
  GAME_PID=$!
  WIN=$(wait_for_window Quelvar) || fail "no window: $(cat "$GUI_TMP/err.log")"
  local i
  for i in $(seq 1 60); do
    kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended by itself: $(cat "$GUI_TMP/err.log")"
    screenshot "$GUI_TMP/first.png"
    [ "$(colour_count "$GUI_TMP/first.png" 960x540+0+0)" -gt 8 ] && break
    sleep 0.5
  done
  xdotool mousemove --window "$WIN" 480 30 windowfocus "$WIN" 2>/dev/null || true
  sleep 0.3
}

close_game() {
  close_expect_exit0 "$WIN" 20
}

start_xvfb
start_game
# "Player" is in the field; one Backspace per frame.
for i in $(seq 1 6); do
  xdotool key BackSpace
  sleep 0.1
done
xdotool type --delay 60 "Budi_7"
sleep 0.4
screenshot "$SHOTS/nickname-typed.png"
xdotool key F1
sleep 0.5
close_game
[ -f "$FILE" ] || fail "no $FILE after starting the training"
[ "$(cat "$FILE")" = "Budi_7" ] || fail "$FILE holds '$(cat "$FILE")'"
echo "ok: saved $(cat "$FILE")"

start_game
sleep 0.3
screenshot "$SHOTS/nickname-restart.png"
close_game
diff=$(compare -metric AE -crop "$FIELD" "$SHOTS/nickname-typed.png" "$SHOTS/nickname-restart.png" \
  null: 2>&1 || true)
[ "$diff" = "0" ] || fail "the name field after the restart differs from the typed one ($diff pixels)"
echo "ok: the restarted game shows the saved name"
