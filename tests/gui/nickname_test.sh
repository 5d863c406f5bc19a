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
HASH="$(dirname "$CLOSE")/x_region_hash"

# Starts the game, waits for its first drawn frame and gives it the
# keyboard; sets WIN.
start_game() {
  "$GAME" >"$GUI_TMP/out.log" 2>"$GUI_TMP/err.log" &
  GAME_PID=$!
  WIN=$(wait_for_window Quelvar) || fail "no window: $(cat "$GUI_TMP/err.log")"
  wait_drawn "$GUI_TMP/first.png"
  focus_window "$WIN"
}

close_game() {
  close_expect_exit0 "$WIN" "$GUI_LIMIT"
}

# What the name field shows now, as a hash of its pixels.
field() {
  "$HASH" "$FIELD"
}
field_is_not() {
  alive
  [ "$(field)" != "$1" ]
}
field_is() {
  alive
  [ "$(field)" = "$1" ]
}

# Sends one key or character (xdotool's arguments) and waits until the name
# field shows it. A key is read as one tap a frame, so the next one must not
# reach the same frame: it is sent only once this one has been drawn.
key_shown() {
  local before
  before=$(field)
  xdotool "$@"
  wait_until "$GUI_LIMIT" field_is_not "$before" || fail "the name field did not change after '$*'"
}

saved() {
  [ -f "$FILE" ] && [ "$(cat "$FILE")" = "Budi_7" ]
}

start_xvfb
start_game
# "Player" is in the field: six Backspaces empty it.
for i in $(seq 1 6); do
  key_shown key BackSpace
done
name="Budi_7"
for ((i = 0; i < ${#name}; i++)); do
  key_shown type "${name:i:1}"
done
typed=$(field)
screenshot "$SHOTS/nickname-typed.png"
xdotool key F1
wait_until "$GUI_LIMIT" saved || fail "no $FILE holding Budi_7 after starting the training: '$(cat "$FILE" 2>/dev/null)'"
close_game
echo "ok: saved $(cat "$FILE")"

start_game
if ! wait_until "$GUI_LIMIT" field_is "$typed"; then
  screenshot "$SHOTS/nickname-restart.png"
  convert "$SHOTS/nickname-typed.png" -crop "$FIELD" +repage "$GUI_TMP/typed.png"
  convert "$SHOTS/nickname-restart.png" -crop "$FIELD" +repage "$GUI_TMP/restart.png"
  fail "the name field after the restart differs from the typed one" \
    "($(pixels_differ "$GUI_TMP/typed.png" "$GUI_TMP/restart.png") pixels)"
fi
screenshot "$SHOTS/nickname-restart.png"
close_game
echo "ok: the restarted game shows the saved name"
