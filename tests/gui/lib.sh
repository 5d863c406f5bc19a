# Helpers for the GUI tests: a private Xvfb, window lookup, screenshots.
# Everything started here is stopped by its own pid.

GUI_TMP=$(mktemp -d)
# The game keeps the nickname under the home folder (~/.local/share/Quelvar):
# give it one of its own, so no test reads or writes the player's real one.
export HOME="$GUI_TMP/home"
mkdir -p "$HOME"
unset LOCALAPPDATA XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME
# Mesa's driver keeps a few bytes to the end of the process, out of our reach;
# leaks in our own code are caught by the unit tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
XVFB_PID=""
GAME_PID=""

gui_cleanup() {
  [ -n "$GAME_PID" ] && kill "$GAME_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$GUI_TMP"
}
trap gui_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts Xvfb on a free display and exports DISPLAY.
start_xvfb() {
  local fifo="$GUI_TMP/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$fifo" >"$GUI_TMP/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local num
  read -r -t 20 num <"$fifo" || fail "Xvfb did not start"
  export DISPLAY=":$num"
}

# Waits until a window with the exact name is mapped; prints its id.
wait_for_window() {
  local name=$1 i id
  for i in $(seq 1 200); do
    id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Saves a PNG of the whole screen.
screenshot() {
  import -window root "$1"
}

# Number of distinct colours in an image region (WxH+X+Y).
colour_count() {
  convert "$1" -crop "$2" +repage -format %k info:
}

# Waits for a child pid to end within the given seconds; sets EXIT_STATUS.
# (Runs in this shell, not a subshell: only the parent can wait for it.)
EXIT_STATUS=""
wait_exit() {
  local pid=$1 secs=$2 i
  for i in $(seq 1 $((secs * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      EXIT_STATUS=0
      wait "$pid" || EXIT_STATUS=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Closes the window as a window manager would and expects the game to end
# with status 0 within the given seconds.
close_expect_exit0() {
  local win=$1 secs=$2
  "$CLOSE" "$win"
  wait_exit "$GAME_PID" "$secs" || fail "the game did not end after its window was closed"
  GAME_PID=""
  [ "$EXIT_STATUS" = "0" ] ||
    fail "exit status $EXIT_STATUS after closing the window, expected 0: $(cat "$GUI_TMP/err.log")"
}
