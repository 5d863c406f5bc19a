#pragma once

namespace qv {

// One process-wide generator, never seeded: every run gives the same sequence.
// A float in [low, high).
float rng_range(float low, float high);

}  // namespace qv
