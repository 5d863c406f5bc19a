#include "main/match_parts.hpp"

namespace qv {

// Drawn once the view-model code lands.
void draw_view_model(GameState&, const Camera3dParams&) {}

}  // namespace qv
