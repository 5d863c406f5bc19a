/*
 * Draws the match overlay in screen coordinates: a left panel with score, clock, health and
 * weapon, a right panel with accuracy and name, a centre crosshair, and a key-help bar along the
 * bottom. Online play adds a second panel under the right one that lists up to six remote players,
 * and its height grows with their count. Both functions only read the state.
 */
#include "main/hud.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "main/firing.hpp"
#include "main/widgets.hpp"
#include "platform/gfx.hpp"
#include "platform/text.hpp"
#include "platform/window.hpp"

namespace qv {
namespace {

constexpr std::array<std::string_view, 3> WEAPON_NAMES = {"P-9 VECTOR", "M-45 NOVA",
                                                          "RADIV AZIDUD"};
constexpr std::string_view KEY_HELP =
    "WASD GERAK | SHIFT LARI | SPACE LOMPAT | MOUSE/PANAH BIDIK | 1/2/3 SENJATA | RODA ZOOM | "
    "KLIK TEMBAK | T CHAT";
constexpr std::size_t LISTED_PLAYERS = 6;

// A float as an unsigned count: fraction dropped, negative or NaN gives 0.
std::uint32_t to_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

// Decimal with at least `width` digits, zero padded.
std::string padded(std::uint32_t v, std::size_t width) {
  std::string s = std::to_string(v);
  // Pads but never cuts: 42 at width 5 gives "00042", while 123456 stays whole.
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

float list_height(const GameState& g) {
  const std::size_t n = std::min(g.remote_players.size(), LISTED_PLAYERS);
  // 36 for the title plus 22 per listed row, so three players give 102 and ten give 168.
  return 36.0f + 22.0f * static_cast<float>(n);
}

}  // namespace

void draw_hud(const GameState& g) {
  const Vec2 view = win_view_size();
  const float w = view.x;
  const float h = view.y;
  // Rounded up so the last fraction of a second still counts: 0.2 s left shows as "01".
  const std::uint32_t seconds = to_u32(std::ceil(g.round_time_left));
  // Hits without shots (damage reported by others) may push this past 100.
  const std::uint32_t shown_accuracy = accuracy(g.hits, g.shots);
  // Any weapon number above 2 shows the last name, so the index cannot run past the table.
  const std::string_view weapon_name = WEAPON_NAMES[std::min<std::size_t>(g.weapon, 2)];

  draw_rounded_rect({18, 18, 225, 136}, 16, rgba8(9, 17, 30, 230));
  draw_rounded_rect({18, 34, 3, 104}, 2, rgba8(54, 194, 206, 220));
  text_draw("SKOR  " + padded(g.score, 5), 32, 49, 25, rgba8(224, 248, 255, 255));
  if (g.online) {
    text_draw("ONLINE  " + padded(seconds, 2), 32, 74, 21, rgba8(98, 238, 163, 255));
    text_draw("HP  " + std::to_string(g.health), 32, 98, 16, rgba8(255, 142, 153, 255));
  } else {
    text_draw("WAKTU  " + padded(seconds, 2), 32, 74, 21, rgba8(255, 190, 96, 255));
  }
  draw_rounded_rect({26, 108, 209, 32}, 10, rgba8(30, 32, 54, 245));
  draw_rounded_rect({34, 116, 3, 16}, 2, rgba8(126, 128, 232, 255));
  text_draw("SENJATA  " + std::string(weapon_name) + "  [1/2/3]", 36, 124, 15,
            rgba8(221, 194, 255, 255));

  // Placed from the view width, so after a resize the panel still ends 18 pixels from the right
  // edge.
  draw_rounded_rect({w - 242, 18, 224, 82}, 16, rgba8(8, 17, 32, 220));
  draw_rounded_rect({w - 38, 34, 3, 50}, 2, rgba8(171, 112, 255, 255));
  text_draw("AKURASI  " + std::to_string(shown_accuracy) + "%", w - 222, 48, 19,
            rgba8(218, 187, 255, 255));
  text_draw("PEMAIN  " + g.nickname, w - 222, 79, 17, rgba8(192, 211, 235, 255));

  // Each of the four strokes runs 7 pixels and leaves a 6-pixel gap around the centre dot.
  const float cx = w / 2;
  const float cy = h / 2;
  const Rgba cross = rgba8(106, 247, 230, 245);
  gfx_line(cx - 10, cy, cx - 3, cy, 2, cross);
  gfx_line(cx + 3, cy, cx + 10, cy, 2, cross);
  gfx_line(cx, cy - 10, cx, cy - 3, 2, cross);
  gfx_line(cx, cy + 3, cx, cy + 10, 2, cross);
  gfx_fill_circle(cx, cy, 1.5f, rgba8(255, 176, 88, 255));

  draw_rounded_rect({12, h - 34, w - 24, 28}, 9, rgba8(7, 14, 27, 185));
  draw_rounded_rect({26, h - 34, 60, 2}, 1, rgba8(63, 178, 197, 200));
  text_draw(KEY_HELP, 22, h - 15, 14, rgba8(174, 202, 222, 255));
}

void draw_player_list(const GameState& g) {
  const float w = win_view_size().x;
  const float lh = list_height(g);
  gfx_fill_rect(w - 242, 112, 224, lh, rgba8(8, 17, 32, 215));
  gfx_fill_rect(w - 242, 112, 3, lh, rgba8(171, 112, 255, 255));
  gfx_outline_rect(w - 242, 112, 224, lh, rgba8(94, 89, 154, 170));
  text_draw("PEMAIN ROOM", w - 230, 133, 15, rgba8(201, 178, 255, 255));
  std::size_t i = 0;
  // The map's order is unspecified, so with more than six players it is not fixed which six
  // appear, or in which order.
  for (const auto& [id, p] : g.remote_players) {
    if (i == LISTED_PLAYERS) break;
    // Health is shown with its fraction dropped: 57.9 reads 57, and a negative value reads 0.
    text_draw(p.name + "  HP " + std::to_string(to_u32(p.health)), w - 230,
              155 + 22 * static_cast<float>(i), 15, rgba8(189, 213, 234, 255));
    ++i;
  }
}

}  // namespace qv
