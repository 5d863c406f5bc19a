/*
 * Renders the window icon by sampling a fixed picture on a 64 x 64 canvas: a tilted black block
 * over a salmon column over a row of spikes, on a red field. picture_at asks each shape in turn,
 * so an earlier shape covers a later one. render averages a 4 x 4 grid of samples for each output
 * pixel, and make_app_icon renders the same picture at three sizes.
 */
#include "main/app_icon.hpp"

#include <array>
#include <cmath>
#include <cstdint>

namespace qv {

namespace {

// Channels are on the 0 to 255 scale, kept as floats so that samples can be summed and averaged
// before rounding.
struct Colour {
  float r, g, b;
};

constexpr Colour FIELD{196, 9, 9};
constexpr Colour BLOCK{0, 0, 0};
constexpr Colour SALMON{233, 92, 68};
constexpr Colour SPIKE_DARK{38, 38, 38};
constexpr Colour SPIKE_WARM{72, 59, 57};

// The picture is laid out on a 64 x 64 canvas; smaller icons sample it
// at scaled coordinates.
constexpr float CANVAS = 64.0f;

// The block: a square turned by about ten degrees, corners clockwise.
constexpr std::array<std::array<float, 2>, 4> BLOCK_CORNERS{
    {{19, 14}, {49, 19}, {44, 50}, {13, 44}}};

// A point is inside when no edge, taken in corner order, gives a negative cross product; points on
// an edge count. For the point (31, 29) the first edge gives 30 x 15 - 5 x 12 = 390.
bool in_block(float x, float y) {
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& a = BLOCK_CORNERS[i];
    const auto& b = BLOCK_CORNERS[(i + 1) % 4];
    const float cross = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
    if (cross < 0) return false;
  }
  return true;
}

// A column from the bottom edge with a round top: x 19 to 39, top at y 38.
bool in_salmon(float x, float y) {
  constexpr float left = 19, right = 39, top = 38;
  // Radius 10, cx 29, shoulder 48: below y 48 the column is a plain rectangle down to the canvas
  // bottom; between y 38 and 48 the point must lie in the circle round (29, 48), so (29, 38) is
  // just inside.
  constexpr float radius = (right - left) / 2, cx = left + radius, shoulder = top + radius;
  if (x < left || x > right || y < top) return false;
  if (y >= shoulder) return true;
  const float dx = x - cx, dy = y - shoulder;
  return dx * dx + dy * dy <= radius * radius;
}

// Eight spikes standing on the bottom edge, 10 to 20 pixels tall.
constexpr std::array<float, 8> SPIKE_HEIGHTS{14, 20, 12, 18, 11, 19, 13, 16};

const Colour* spike_at(float x, float y) {
  constexpr float width = CANVAS / SPIKE_HEIGHTS.size();
  const int i = static_cast<int>(x / width);
  if (i < 0 || i >= static_cast<int>(SPIKE_HEIGHTS.size())) return nullptr;
  const float rise = CANVAS - y;
  const float h = SPIKE_HEIGHTS[static_cast<std::size_t>(i)];
  if (rise < 0 || rise > h) return nullptr;
  // The half-width narrows linearly from 4 at the ground to 0 at the tip. At (12, 54) the point is
  // in band 1 with a rise of 10 of its 20, so half is 2; at the centre 12 it is inside, and odd
  // bands take the warm colour.
  const float half = width / 2 * (1 - rise / h);
  const float centre = (static_cast<float>(i) + 0.5f) * width;
  if (std::fabs(x - centre) > half) return nullptr;
  return i % 2 == 0 ? &SPIKE_DARK : &SPIKE_WARM;
}

Colour picture_at(float x, float y) {
  if (in_block(x, y)) return BLOCK;
  if (in_salmon(x, y)) return SALMON;
  if (const Colour* spike = spike_at(x, y)) return *spike;
  return FIELD;
}

IconImage render(int size) {
  constexpr int SAMPLES = 4;  // per axis, for smooth edges
  IconImage image;
  image.width = size;
  image.height = size;
  image.rgba.resize(static_cast<std::size_t>(size) * size * 4);
  const float scale = CANVAS / static_cast<float>(size);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Colour sum{0, 0, 0};
      for (int sy = 0; sy < SAMPLES; ++sy) {
        for (int sx = 0; sx < SAMPLES; ++sx) {
          // Samples sit at the centres of a 4 x 4 subgrid and are scaled to the canvas: for the
          // 16-pixel icon the scale is 4, so pixel 0 samples x 0.5, 1.5, 2.5 and 3.5.
          const float x = (static_cast<float>(px) + (sx + 0.5f) / SAMPLES) * scale;
          const float y = (static_cast<float>(py) + (sy + 0.5f) / SAMPLES) * scale;
          const Colour c = picture_at(x, y);
          sum.r += c.r;
          sum.g += c.g;
          sum.b += c.b;
        }
      }
      constexpr float n = SAMPLES * SAMPLES;
      std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      // An average of 0 to 255 values is at most 255, so the cast cannot wrap.
      out[0] = static_cast<std::uint8_t>(std::lround(sum.r / n));
      out[1] = static_cast<std::uint8_t>(std::lround(sum.g / n));
      out[2] = static_cast<std::uint8_t>(std::lround(sum.b / n));
      out[3] = 255;
    }
  }
  return image;
}

}  // namespace

std::vector<IconImage> make_app_icon() { return {render(16), render(32), render(64)}; }

}  // namespace qv
