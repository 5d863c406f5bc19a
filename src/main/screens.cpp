#include "main/screens.hpp"

#include "main/arena.hpp"

namespace qv {

void menu_step(GameState& g, const FrameTime& ft) {
  draw_menu_backdrop(static_cast<float>(ft.t), g.map_id, g.kit_meshes);
}

// The match, pause and round-end screens arrive with the match code.
void match_step(GameState&, const FrameTime&) {}
void pause_step(GameState&, const FrameTime&) {}
void round_end_step(GameState&, const FrameTime&) {}

}  // namespace qv
