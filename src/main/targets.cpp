/*
 * Places training targets at random spots inside fixed ranges, then each frame bobs them on a sine
 * of elapsed time and draws two spheres per target.
 */
#include "main/targets.hpp"

#include <cmath>

#include "platform/gfx.hpp"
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

void move_and_draw_targets(std::vector<TrainingTarget>& targets, float elapsed) {
  for (TrainingTarget& t : targets) {
    // Each target rises and falls by up to 0.45 around base_y; different phases keep the targets
    // out of step.
    t.y = t.base_y + 0.45f * std::sin(elapsed * t.speed + t.phase);
    // Per frame, not per second: the wander grows with the frame rate.
    t.x += 0.002f * std::cos(t.phase + 0.7f * elapsed);
    const Vec3 c{t.x, t.y, t.z};
    g3d_sphere(c, 0.48f, 16, 16, rgba8(222, 75, 80, 255));
    g3d_sphere(c, 0.5f, 16, 16, rgba8(255, 190, 130, 255), true);
  }
}

}  // namespace qv
