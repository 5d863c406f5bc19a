// What a game message that arrives does to the match.
#pragma once

#include "main/game_state.hpp"
#include "platform/json.hpp"

namespace qv {

// Applies one received game message to the state; `now` is the game's clock
// (seconds since start), kept with a player's state as when it was heard.
void apply_game_message(GameState& g, const JsonValue& value, double now);

}  // namespace qv
