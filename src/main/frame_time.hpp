// The step of each screen, run once per frame after the network events.
#pragma once

#include "main/game_state.hpp"

namespace qv {

struct FrameTime {
  float dt;   // clamped frame time, seconds
  double t;   // clock since start, seconds
};

void menu_step(GameState& g, const FrameTime& ft);
void match_step(GameState& g, const FrameTime& ft);
void pause_step(GameState& g, const FrameTime& ft);
void round_end_step(GameState& g, const FrameTime& ft);

}  // namespace qv
