// The game messages a match sends on a timer and applies on arrival.
#pragma once

#include "main/game_state.hpp"
#include "platform/json.hpp"

namespace qv {

// START_POSITION's old name, which this unit's bodies still read.
inline constexpr Vec3 kStartPosition = START_POSITION;

// Sends a "player_state" message every 0.1 s while online.
void player_state_timer(GameState& g, float dt);
// Applies one received game message to the state.
void apply_game_message(GameState& g, const JsonValue& value);

}  // namespace qv
