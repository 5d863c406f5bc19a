// The main menu: the name field, the arena choice and the room setup.
#pragma once

#include "main/frame_time.hpp"
#include "main/game_state.hpp"

namespace qv {

// Draws the menu, then reads its clicks, keys and typed characters.
void menu_step(GameState& g, const FrameTime& ft);

}  // namespace qv
