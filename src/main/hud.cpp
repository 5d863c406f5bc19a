#include "main/match_parts.hpp"

namespace qv {

// Drawn once the HUD code lands.
void draw_remote_players(const GameState&) {}
void draw_hud(const GameState&) {}
void draw_player_list(const GameState&) {}

}  // namespace qv
