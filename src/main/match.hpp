// The match frame: keys, movement, the 3D view and the HUD in a fixed order.
#pragma once

#include "main/frame_time.hpp"
#include "main/game_state.hpp"

namespace qv {

void match_step(GameState& g, const FrameTime& ft);
// Sends a "player_state" message every 0.1 s while online.
void player_state_timer(GameState& g, float dt);
// Figures of the other players, in the current 3D camera (online).
void draw_remote_players(const GameState& g);

}  // namespace qv
