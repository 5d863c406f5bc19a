// The floating training targets of the offline arena.
#pragma once

#include <vector>

#include "main/game_state.hpp"

namespace qv {

// A training target at a random place; draws x, z, base_y, speed in that order.
TrainingTarget spawn_target(float phase);

// Bobs and drifts every target by `elapsed`, then draws each one.
void move_and_draw_targets(std::vector<TrainingTarget>& targets, float elapsed);

}  // namespace qv
