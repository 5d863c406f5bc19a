// The window icon: three opaque square sizes of one picture.
#include "main/app_icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace qv {
namespace {

using Pixel = std::array<int, 3>;

Pixel at(const IconImage& image, int x, int y) {
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2]};
}

TEST(AppIcon, ThreeOpaqueSquaresOf16And32And64) {
  const auto icon = make_app_icon();
  ASSERT_EQ(icon.size(), 3u);
  const int sizes[] = {16, 32, 64};
  for (std::size_t i = 0; i < icon.size(); ++i) {
    EXPECT_EQ(icon[i].width, sizes[i]);
    EXPECT_EQ(icon[i].height, sizes[i]);
    ASSERT_EQ(icon[i].rgba.size(), static_cast<std::size_t>(sizes[i] * sizes[i] * 4));
    for (std::size_t a = 3; a < icon[i].rgba.size(); a += 4) ASSERT_EQ(icon[i].rgba[a], 255);
  }
}

// Points given on the 64 pixel picture, checked at every size.
TEST(AppIcon, ShowsFieldBlockSalmonShapeAndSpikes) {
  const Pixel red{196, 9, 9}, black{0, 0, 0}, salmon{233, 92, 68};
  const Pixel dark_spike{38, 38, 38}, warm_spike{72, 59, 57};
  struct Case {
    const char* what;
    int x, y;  // on the 64 pixel picture
    Pixel colour;
    int min_size;  // smaller icons blur the spot
  } cases[] = {
      {"field, top left", 4, 4, red, 16},
      {"field, top right", 58, 6, red, 16},
      {"field, left of the block", 4, 30, red, 16},
      {"block centre", 31, 31, black, 16},
      {"block near its top left corner", 22, 18, black, 32},
      {"block near its bottom corner", 43, 46, black, 32},
      {"salmon below the block", 28, 56, salmon, 16},
      {"salmon at the bottom edge", 21, 63, salmon, 32},
      {"first spike", 4, 62, dark_spike, 32},
      {"second spike", 12, 60, warm_spike, 32},
      {"last spike", 60, 62, warm_spike, 32},
  };
  for (const IconImage& image : make_app_icon()) {
    const int f = 64 / image.width;
    for (const Case& c : cases) {
      if (image.width < c.min_size) continue;
      EXPECT_EQ(at(image, c.x / f, c.y / f), c.colour) << c.what << " at size " << image.width;
    }
  }
}

TEST(AppIcon, SpikesRiseTenToTwentyPixels) {
  const auto icon = make_app_icon();
  const IconImage& big = icon[2];
  // Above 44 (20 up) nothing dark along the edge outside the block and the
  // salmon shape; at the bottom row the spikes cover nearly every column.
  int dark_bottom = 0, red_bottom = 0;
  for (int x = 0; x < 64; ++x) {
    const Pixel p = at(big, x, 63);
    if (p[0] < 100) ++dark_bottom;
    if (p == Pixel{196, 9, 9}) ++red_bottom;
  }
  EXPECT_GT(dark_bottom, 30);
  EXPECT_EQ(red_bottom, 0);
  for (int x : {2, 6, 58, 62}) {
    EXPECT_EQ(at(big, x, 42), (Pixel{196, 9, 9})) << "x " << x << ": no spike reaches 22 up";
  }
  int tallest = 0;
  for (int x = 0; x < 64; ++x) {
    if (x >= 13 && x <= 49) continue;  // block and salmon shape
    for (int y = 0; y < 64; ++y) {
      if (at(big, x, y)[0] < 100) {
        tallest = std::max(tallest, 64 - y);
        break;
      }
    }
  }
  EXPECT_GE(tallest, 10);
  EXPECT_LE(tallest, 20);
}

}  // namespace
}  // namespace qv
