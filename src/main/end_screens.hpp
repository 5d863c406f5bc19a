// The screens that end a match: the pause dialog and the round's results.
#pragma once

#include "main/frame_time.hpp"
#include "main/game_state.hpp"

namespace qv {

// "KEMBALI KE MENU?": back to the match, or out of the session to the menu.
void pause_step(GameState& g, const FrameTime& ft);
// The final score and accuracy; Enter goes back to the menu.
void round_end_step(GameState& g, const FrameTime& ft);

}  // namespace qv
