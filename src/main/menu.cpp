#include "main/arena.hpp"
#include "main/screens.hpp"

namespace qv {

void menu_step(GameState& g, const FrameTime& ft) {
  draw_menu_backdrop(static_cast<float>(ft.t), g.map_id, g.kit_meshes);
}

}  // namespace qv
