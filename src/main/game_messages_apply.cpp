#include "main/match_parts.hpp"

namespace qv {

// Filled in by the game-message code.
void player_state_timer(GameState&, float) {}
void apply_game_message(GameState&, const JsonValue&) {}

}  // namespace qv
