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
  read -r -t "$GUI_LIMIT" num <"$fifo" || fail "Xvfb did not start"
  export DISPLAY=":$num"
}

# How long a test waits for what it looks for unless it says otherwise.
# Generous: a loaded machine or a sanitizer build can be many times slower,
# and a wait that succeeds ends at once.
GUI_LIMIT=180

# Runs the command until it succeeds; fails after the given seconds. Tests
# wait for what they look for this way, never for a fixed time.
wait_until() {
  local secs=$1 end
  shift
  end=$((SECONDS + secs))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# Prints the id of a mapped window with the exact name; fails if none is.
visible_window() {
  local id
  id=$(xdotool search --onlyvisible --name "^${1}\$" 2>/dev/null | head -1 || true)
  [ -n "$id" ] && echo "$id"
}

# Waits until a window with the exact name is mapped; prints its id.
wait_for_window() {
  wait_until "$GUI_LIMIT" visible_window "$1"
}

# Whether the window has the keyboard, after pointing into it (at X Y) and
# asking for it. Without a window manager the focus follows the pointer.
has_focus() {
  xdotool mousemove --window "$1" "$2" "$3" windowfocus "$1" 2>/dev/null || true
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
}

# Gives the window the keyboard, the pointer at X Y inside it (480 30 unless
# told), and waits until it has it: keys sent before then reach no window.
focus_window() {
  wait_until "$GUI_LIMIT" has_focus "$1" "${2:-480}" "${3:-30}" || fail "window $1 never took the keyboard"
}

# Saves a PNG of the whole screen.
screenshot() {
  import -window root "$1"
}

# Number of distinct colours in an image region (WxH+X+Y).
colour_count() {
  convert "$1" -crop "$2" +repage -format %k info:
}

# Number of pixels in which two images of one size differ.
pixels_differ() {
  compare -metric AE "$1" "$2" null: 2>&1 || true
}

# Fails when the game process is gone.
alive() {
  kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended by itself: $(cat "$GUI_TMP/err.log")"
}

# Whether the game, still running, has drawn a frame: more than a handful of
# colours. Leaves the screenshot in the file.
drawn() {
  alive
  screenshot "$1"
  [ "$(colour_count "$1" 960x540+0+0)" -gt 8 ]
}

# Waits for the first drawn frame, which comes after the start-up loading
# (slow in sanitizer builds); leaves its screenshot in the file.
wait_drawn() {
  wait_until "$GUI_LIMIT" drawn "$1" || fail "the window looks flat ($(colour_count "$1" 960x540+0+0) colours)"
}

# Waits for a child pid to end within the given seconds; sets EXIT_STATUS.
# (Runs in this shell, not a subshell: only the parent can wait for it.)
EXIT_STATUS=""
wait_exit() {
  local pid=$1 secs=$2
  wait_until "$secs" gone "$pid" || return 1
  EXIT_STATUS=0
  wait "$pid" || EXIT_STATUS=$?
}
gone() {
  ! kill -0 "$1" 2>/dev/null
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
