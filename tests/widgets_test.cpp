// The shared shapes: a button's pieces and its hovered body colour.
#include "main/widgets.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "main/asset_loading.hpp"
#include "platform/recording_backend.hpp"
#include "platform/text.hpp"

namespace qv {
namespace {

// A rounded rectangle is two rectangles and four circles; the first
// rectangle is inset by the corner radius r.
void expect_rounded_rect_at(const std::vector<DrawCall>& ds, std::size_t first, Rect rc, float r,
                            Rgba colour) {
  ASSERT_GE(ds.size(), first + 6);
  EXPECT_EQ(ds[first].op, DrawOp::FillRect);
  EXPECT_EQ(ds[first].f[0], rc.x + r);
  EXPECT_EQ(ds[first].f[1], rc.y);
  EXPECT_EQ(ds[first].f[2], rc.w - 2 * r);
  EXPECT_EQ(ds[first].f[3], rc.h);
  EXPECT_EQ(ds[first + 2].op, DrawOp::FillCircle);
  EXPECT_EQ(ds[first + 2].f[2], r);
  for (std::size_t i = first; i < first + 6; ++i) EXPECT_EQ(ds[i].colour, colour) << i;
}

// The game's own font, so that labels have their real widths.
struct Button : ::testing::Test {
  void SetUp() override { install_interface_font(); }
  void TearDown() override { text_install_default(nullptr); }
};

TEST_F(Button, ShadowBodyAccentThenLabelWithTheHoveredBodyBrightened) {
  const Rgba accent{1.0f, 0.25f, 0.5f, 0.8f};
  struct Case {
    const char* name;
    Vec3 base;
    bool hovered;
    Rgba body;
  };
  const Case cases[] = {
      {"plain keeps the base", {0.95f, 0.5f, 0.0f}, false, {0.95f, 0.5f, 0.0f, 1}},
      {"plain full channel stays whole", {1.0f, 1.0f, 1.0f}, false, {1, 1, 1, 1}},
      // c x 1.12 + 0.08 x accent, at most 1: 1.144 is cut to 1.
      {"hovered", {0.95f, 0.5f, 0.0f}, true, {1.0f, 0.58f, 0.04f, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackend rb;
    draw_button(100, 50, 200, 40, "MAIN", c.base, accent, c.hovered);
    const auto& ds = rb.draws();
    ASSERT_EQ(ds.size(), 19u);
    expect_rounded_rect_at(ds, 0, {100, 53, 200, 40}, 12, rgba8(0, 0, 0, 76));
    EXPECT_EQ(ds[6].op, DrawOp::FillRect);
    EXPECT_NEAR(ds[6].colour.r, c.body.r, 1e-6f);
    EXPECT_NEAR(ds[6].colour.g, c.body.g, 1e-6f);
    EXPECT_NEAR(ds[6].colour.b, c.body.b, 1e-6f);
    expect_rounded_rect_at(ds, 6, {100, 50, 200, 40}, 12, ds[6].colour);
    EXPECT_EQ(ds[6].colour.a, 1.0f);
    // The accent bar keeps the accent as given, translucency included.
    expect_rounded_rect_at(ds, 12, {110, 60, 3, 20}, 1.5f, accent);
    EXPECT_EQ(ds[18].op, DrawOp::Text);
    EXPECT_EQ(ds[18].text, "MAIN");
    EXPECT_NEAR(ds[18].f[0], 177.4835f, 1e-3f) << "centred at its width at size 17, 45.033";
    EXPECT_EQ(ds[18].f[1], 50 + (40 + 17) / 2.0f);
    EXPECT_EQ(ds[18].f[2], 17);
    EXPECT_EQ(ds[18].colour, rgba8(243, 247, 255, 255));
  }
}

// A label's left end is the button's centre less half its width at size 17,
// and a label wider than its button reaches out on both sides alike.
TEST_F(Button, LabelIsCentredByItsWidthAtSeventeen) {
  struct Case {
    const char* label;
    float x, width;
    float label_x;  // x + (width - label width) / 2
  };
  const Case cases[] = {
      {"LANJUTKAN", 42, 152, 68.65325f},         // 98.6935 wide
      {"YA, KELUAR", 206, 152, 235.556f},        // 92.888 wide
      {"LATIHAN OFFLINE", 10, 100, -12.39025f},  // 144.7805 wide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingBackend rb;
    draw_button(c.x, 134, c.width, 44, c.label, {0.1f, 0.2f, 0.3f}, rgba8(255, 255, 255), false);
    const DrawCall& label = rb.draws().back();
    ASSERT_EQ(label.op, DrawOp::Text);
    EXPECT_NEAR(label.f[0], c.label_x, 1e-3f);
    EXPECT_EQ(label.f[1], 134 + (44 + 17) / 2.0f);
  }
}

}  // namespace
}  // namespace qv
