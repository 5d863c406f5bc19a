#include "main/screens.hpp"

namespace qv {

// Filled in by the match code.
void match_step(GameState&, const FrameTime&) {}

}  // namespace qv
