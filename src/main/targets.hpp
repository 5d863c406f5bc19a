#pragma once

#include "main/game_state.hpp"

namespace qv {

// A training target at a random place; draws x, z, base_y, speed in that order.
TrainingTarget spawn_target(float phase);

}  // namespace qv
