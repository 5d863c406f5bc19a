#include "main/screens.hpp"

namespace qv {

// Steps of screens whose code has not landed yet draw nothing.
void match_step(GameState&, const FrameTime&) {}
void pause_step(GameState&, const FrameTime&) {}
void round_end_step(GameState&, const FrameTime&) {}

}  // namespace qv
