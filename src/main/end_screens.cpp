#include "main/screens.hpp"

namespace qv {

// Filled in by the pause and round-end code.
void pause_step(GameState&, const FrameTime&) {}
void round_end_step(GameState&, const FrameTime&) {}

}  // namespace qv
