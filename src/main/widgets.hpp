// Shapes shared by the menu, the pause dialog and the HUD.
#pragma once

#include <string_view>

#include "platform/types.hpp"

namespace qv {

// A button's base colour from 8-bit channels.
constexpr Vec3 rgb8(int r, int g, int b) {
  return Vec3{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
              static_cast<float>(b) / 255.0f};
}

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
};

// A filled rectangle with round corners: two rectangles and four circles.
void draw_rounded_rect(Rect r, float radius, Rgba colour);
// A menu button: shadow, body, accent bar and centred label.
void draw_button(float x, float y, float width, float height, std::string_view label, Vec3 base,
                 Rgba accent, bool hovered);
// Whether a point lies in the rectangle, edges included.
constexpr bool rect_contains(Rect r, Vec2 p) {
  return p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;
}

}  // namespace qv
