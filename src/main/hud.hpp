// The HUD over the match view, in the screen camera.
#pragma once

#include "main/game_state.hpp"

namespace qv {

// Score, time, health, weapon, accuracy, crosshair and the key help.
void draw_hud(const GameState& g);
// The list of players in the room, right below the HUD (online).
void draw_player_list(const GameState& g);

}  // namespace qv
