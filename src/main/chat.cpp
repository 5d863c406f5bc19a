#include "main/match_parts.hpp"

namespace qv {

// Filled in by the chat code.
void chat_line_keys(GameState&) {}
bool chat_try_open(GameState&) { return false; }
void draw_chat_panel(const GameState&) {}

}  // namespace qv
