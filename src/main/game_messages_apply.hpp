// What a game message that arrives does to the match.
#pragma once

#include "main/game_state.hpp"
#include "platform/json.hpp"

namespace qv {

// Applies one received game message to the state.
void apply_game_message(GameState& g, const JsonValue& value);

}  // namespace qv
