#include "main/targets.hpp"

#include "platform/rng.hpp"

namespace qv {

TrainingTarget spawn_target(float phase) {
  TrainingTarget t;
  t.x = rng_range(-25.0f, 25.0f);
  t.z = rng_range(-48.0f, -12.0f);
  t.base_y = rng_range(1.0f, 4.0f);
  t.speed = rng_range(0.7f, 1.5f);
  t.y = t.base_y;
  t.phase = phase;
  return t;
}

}  // namespace qv
