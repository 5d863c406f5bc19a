/*
 * Draws rounded rectangles as two overlapping rectangles plus four corner circles. A menu button
 * is three such shapes with a centred label on top.
 */
#include "main/widgets.hpp"

#include <algorithm>

#include "platform/gfx.hpp"
#include "platform/text.hpp"

namespace qv {

void draw_rounded_rect(Rect rc, float radius, Rgba colour) {
  // The radius is capped at half the width and half the height: a 40×16 box with radius 12 gets r
  // = 8, and the second rectangle then has zero height.
  float r = std::min(radius, rc.w / 2);
  r = std::min(r, rc.h / 2);
  gfx_fill_rect(rc.x + r, rc.y, rc.w - 2 * r, rc.h, colour);
  gfx_fill_rect(rc.x, rc.y + r, rc.w, rc.h - 2 * r, colour);
  gfx_fill_circle(rc.x + r, rc.y + r, r, colour);
  gfx_fill_circle(rc.x + rc.w - r, rc.y + r, r, colour);
  gfx_fill_circle(rc.x + r, rc.y + rc.h - r, r, colour);
  gfx_fill_circle(rc.x + rc.w - r, rc.y + rc.h - r, r, colour);
}

void draw_button(float x, float y, float width, float height, std::string_view label, Vec3 base,
                 Rgba accent, bool hovered) {
  const float k = hovered ? 1.12f : 1.0f;
  const auto channel = [&](float c, float a) {
    // A hovered button is brightened 1.12 times and tinted by 8% of the accent channel, capped at
    // 1.
    return std::min(hovered ? c * k + 0.08f * a : c * k, 1.0f);
  };
  const Rgba body{channel(base.x, accent.r), channel(base.y, accent.g), channel(base.z, accent.b),
                  1.0f};
  draw_rounded_rect({x, y + 3, width, height}, 12, rgba8(0, 0, 0, 76));
  draw_rounded_rect({x, y, width, height}, 12, body);
  draw_rounded_rect({x + 10, y + 10, 3, height - 20}, 2, accent);
  const float w = text_measure(label, 17);
  text_draw(label, x + (width - w) / 2, y + (height + 17) / 2, 17, rgba8(243, 247, 255, 255));
}

}  // namespace qv
