// Where the menu's parts sit for a view size. Drawing and hit testing both
// read these, so a click lands on exactly what was drawn.
#pragma once

#include <cstdint>
#include <string_view>

#include "main/game_state.hpp"
#include "main/widgets.hpp"
#include "platform/types.hpp"

namespace qv {

struct MenuLayout {
  float sw = 0, sh = 0;
  float panel_w = 0;       // P
  float panel_left = 0;    // L
  float content_left = 0;  // C
  float content_w = 0;     // K
  float button_w = 0;      // B

  float button_x(int i) const { return content_left + static_cast<float>(i) * (button_w + 12); }
  Rect button(int i) const { return {button_x(i), 170, button_w, 40}; }
  Rect name_field() const { return {content_left, 120, content_w, 36}; }
  Rect map_prev() const { return {content_left + 12, 322, 42, 40}; }
  Rect map_next() const { return {content_left + content_w - 54, 322, 42, 40}; }
  // The pasted-code box of a room role (the main menu has none on screen).
  Rect code_box(RoomRole role) const {
    const float y = role == RoomRole::Creator ? 347.0f : 277.0f;
    return {content_left, y, content_w, 36};
  }
};

// Only the panel's height follows the view height; every y is fixed.
inline MenuLayout menu_layout(Vec2 view) {
  MenuLayout l;
  l.sw = view.x;
  l.sh = view.y;
  l.panel_w = view.x - 32 < 880 ? view.x - 32 : 880;
  l.panel_left = (view.x - l.panel_w) / 2;
  l.content_left = l.panel_left + 26;
  l.content_w = l.panel_w - 52;
  l.button_w = (l.content_w - 24) / 3;
  return l;
}

inline std::string_view map_name(std::uint8_t map_id) {
  switch (map_id) {
    case 1:
      return "GUDANG INDUSTRI";
    case 2:
      return "ROOFTOP KOTA";
    case 3:
      return "KOMPLEKS SCI-FI";
    default:
      return "ARENA LATIHAN";
  }
}

}  // namespace qv
