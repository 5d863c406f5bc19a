#include "platform/rng.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace qv {

namespace {
// PCG-XSH-RR, 64-bit state starting at 0.
std::uint64_t g_state = 0;

std::uint32_t pcg32_next() {
  const std::uint64_t old = g_state;
  g_state = old * 6364136223846793005ULL + 1442695040888963407ULL;
  const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
  const auto rot = static_cast<std::uint32_t>(old >> 59u);
  return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}
}  // namespace

float rng_range(float low, float high) {
  const double lo = low;
  const double hi = high;
  const double r = lo + (hi - lo) * (static_cast<double>(pcg32_next()) / 4294967296.0);
  const float f = static_cast<float>(r);
  // A draw just below `high` can round up to it; the range stays half open.
  if (f >= high && high > low) return std::nextafter(high, -std::numeric_limits<float>::infinity());
  return f;
}

}  // namespace qv
