// The frame's time, handed to the step of each screen.
#pragma once

namespace qv {

struct FrameTime {
  float dt;  // clamped frame time, seconds
  double t;  // clock since start, seconds
};

}  // namespace qv
