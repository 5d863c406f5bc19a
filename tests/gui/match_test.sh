#!/usr/bin/env bash
# The real game plays a training round under Xvfb: F1 starts it, the arena
# is drawn behind the HUD's top-left panel and key-help bar, the large weapon
# mesh (key 3) draws without stopping the frames, and closing the window ends
# the process with status 0.
# Usage: match_test.sh GAME_BINARY CLOSE_TOOL
set -euo pipefail
GAME=$1
CLOSE=$2
. "$(dirname "$0")/lib.sh"

# The round start saves the nickname: keep it, and anything else the game
# or the GL driver keeps under the home folder, in folders of our own.
case "$HOME" in "$GUI_TMP"/*) ;; *) export HOME="$GUI_TMP/home" ;; esac
export LOCALAPPDATA="$GUI_TMP/appdata"
mkdir -p "$HOME" "$LOCALAPPDATA"
SHOTS="${QV_SCREENSHOT_DIR:-$GUI_TMP}"

# Mean colour of each image region (WxH+X+Y) as "r g b", 0..255, a line a
# region: one ImageMagick run for them all, which a loaded machine starts
# slowly.
region_means() {
  local shot=$1 geom crops=()
  shift
  for geom in "$@"; do
    crops+=(\( -clone 0 -crop "$geom" +repage -scale '1x1!' \))
  done
  convert "$shot" "${crops[@]}" -delete 0 \
    -format '%[fx:int(255*r+0.5)] %[fx:int(255*g+0.5)] %[fx:int(255*b+0.5)]\n' info:
}
mean_rgb() {
  region_means "$1" "$2"
}

# Whether "r g b" (the first three) is within `tol` (the last) of "r g b"
# (the three between) in every channel.
near() {
  local got=("$1" "$2" "$3") want=("$4" "$5" "$6") tol=$7 i d
  for i in 0 1 2; do
    d=$((got[i] - want[i]))
    [ "${d#-}" -le "$tol" ] || return 1
  done
}

# Whether a region's mean colour is within `tol` of r g b in every channel.
region_is() {
  # shellcheck disable=SC2046
  near $(mean_rgb "$1" "$2") "$3" "$4" "$5" "$6"
}

# The HUD of a match at 960x540, sampled where nothing else is drawn over
# it. Each colour is the element's own blended once over what lies behind
# (rendering is deterministic, so the tolerance is small):
# - left panel (9, 17, 30) at 230/255 over the clear colour (14, 20, 27),
#   which shows above it and to its right;
# - its accent bar (54, 194, 206) at 220/255 over the panel;
# - the key-help bar (7, 14, 27) at 185/255 over the floor (43, 48, 57),
#   which shows below it;
# - its accent line (63, 178, 197) at 200/255 over the bar.
HUD_SAMPLES=(
  "left panel, left of its texts|6x40+23+60|9 17 30|3"
  "left panel, right end|6x40+236+60|9 17 30|3"
  "above the left panel|60x8+100+4|14 20 27|3"
  "right of the left panel|8x40+248+60|14 20 27|3"
  "left accent bar|3x80+18+50|48 169 182|4"
  "key-help bar|200x4+300+508|17 23 36|3"
  "key-help accent|56x2+28+506|53 145 163|4"
  "floor below the key-help bar|200x4+300+535|43 48 57|6"
)
# The mean colour of every sample's region of a screenshot, a line each.
hud_means() {
  local s name geom rgb tol geoms=()
  for s in "${HUD_SAMPLES[@]}"; do
    IFS='|' read -r name geom rgb tol <<<"$s"
    geoms+=("$geom")
  done
  region_means "$1" "${geoms[@]}"
}
hud_shown() {
  local s name geom rgb tol means i=0
  mapfile -t means < <(hud_means "$1")
  for s in "${HUD_SAMPLES[@]}"; do
    IFS='|' read -r name geom rgb tol <<<"$s"
    # shellcheck disable=SC2086
    near ${means[i]:--999 -999 -999} $rgb "$tol" || return 1
    i=$((i + 1))
  done
}
hud_report() {
  local s name geom rgb tol means i=0 out=""
  mapfile -t means < <(hud_means "$1")
  for s in "${HUD_SAMPLES[@]}"; do
    IFS='|' read -r name geom rgb tol <<<"$s"
    out+="$name at $geom is ${means[i]:-unknown} (want $rgb); "
    i=$((i + 1))
  done
  echo "$out"
}

# The arena is drawn: many colours, and the floor (43, 48, 57) with its grid
# at the lower left, below the horizon and left of the weapon.
view_drawn() {
  local colours
  colours=$(colour_count "$1" 920x300+20+170)
  [ "$colours" -gt 6 ] || { echo "the view looks flat ($colours colours)"; return 1; }
  region_is "$1" 200x50+30+420 43 48 57 8 ||
    { echo "no floor at the lower left: $(mean_rgb "$1" 200x50+30+420)"; return 1; }
  echo "$colours colours"
}

start_xvfb
"$GAME" >"$GUI_TMP/out.log" 2>"$GUI_TMP/err.log" &
GAME_PID=$!
win=$(wait_for_window Quelvar) || { cat "$GUI_TMP/err.log" >&2; fail "no window titled Quelvar"; }
menu="$SHOTS/match-menu.png"
wait_drawn "$menu"
# The pointer in the middle, where the round's mouse look starts from.
focus_window "$win" 480 270

# F1 starts the round: the menu's veil leaves the floor.
shot="$SHOTS/match.png"
round_started() {
  alive
  screenshot "$shot"
  region_is "$shot" 200x50+30+420 43 48 57 8
}
xdotool key F1
wait_until "$GUI_LIMIT" round_started ||
  fail "no match after F1: the lower left is $(mean_rgb "$shot" 200x50+30+420)"
round_drawn() {
  alive
  screenshot "$shot"
  hud_shown "$shot" && view_drawn "$shot" >/dev/null
}
wait_until "$GUI_LIMIT" round_drawn || true
hud_shown "$shot" || fail "the HUD is not where it belongs: $(hud_report "$shot")"
view=$(view_drawn "$shot") || fail "$view"
echo "ok: match drawn, $view"

# Key 3: the weapon mesh of many submissions. Frames keep coming (the
# targets and the light bar move), the HUD stays, the weapon box names the
# new look, and the mesh is drawn.
convert "$shot" -crop 200x20+36+110 +repage "$GUI_TMP/box-before.png"
weapon_a="$SHOTS/match-weapon-a.png"
weapon_b="$SHOTS/match-weapon-b.png"
why=""
weapon_drawn() {
  alive
  screenshot "$weapon_a"
  sleep 0.2
  screenshot "$weapon_b"
  if cmp -s "$weapon_a" "$weapon_b"; then
    why="the frames stopped after key 3"
    return 1
  fi
  if ! hud_shown "$weapon_b"; then
    why="the HUD is gone with the weapon mesh: $(hud_report "$weapon_b")"
    return 1
  fi
  if ! view=$(view_drawn "$weapon_b"); then
    why="with the weapon mesh: $view"
    return 1
  fi
  convert "$weapon_b" -crop 200x20+36+110 +repage "$GUI_TMP/box-after.png"
  differ=$(compare -metric AE -fuzz 10% "$GUI_TMP/box-before.png" "$GUI_TMP/box-after.png" \
    null: 2>&1 || true)
  if ! [ "${differ%% *}" -gt 100 ] 2>/dev/null; then
    why="the weapon box did not change after key 3 ($differ)"
    return 1
  fi
  # The box looks are flat-shaded boxes of a few colours; the mesh brings
  # over a hundred to the lower right.
  colours=$(colour_count "$weapon_b" 340x200+600+300)
  if [ "$colours" -le 60 ]; then
    why="no weapon mesh at the lower right ($colours colours)"
    return 1
  fi
}
xdotool key 3
wait_until "$GUI_LIMIT" weapon_drawn || fail "$why"
echo "ok: weapon mesh frame drawn, $view, $colours colours where the weapon is"

close_expect_exit0 "$win" "$GUI_LIMIT"
rc=$EXIT_STATUS
[ ! -s "$GUI_TMP/err.log" ] || fail "unexpected output on stderr: $(cat "$GUI_TMP/err.log")"
echo "ok: exit $rc"
