/*
 * Draws the pause dialog and the round-results screen, and acts on their input in the same frame.
 * pause_step draws over the menu backdrop, then tests keys and clicks against the same layout it
 * drew. round_end_step shows the final score and accuracy. Both screens leave the session and go
 * back to the menu on their leave input, and the pause dialog can also resume the match.
 */
#include "main/end_screens.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "main/arena.hpp"
#include "main/firing.hpp"
#include "main/widgets.hpp"
#include "platform/gfx.hpp"
#include "platform/text.hpp"
#include "platform/window.hpp"

namespace qv {

namespace {

// The pause dialog's frame and buttons for a view size.
struct PauseLayout {
  float x, y, w, h;
  Rect resume, leave;
};

// The dialog is at most 480 by 230, or 32 less than the view when that is smaller, and is centred.
// Its two buttons share the width, with 26 margins and a 12 gap. At 1280 x 720 it sits at (400,
// 245), with 208-wide buttons at x 426 and 646, y 363.
PauseLayout pause_layout(Vec2 view) {
  PauseLayout l{};
  l.w = std::min(view.x - 32, 480.0f);
  l.h = std::min(view.y - 32, 230.0f);
  l.x = (view.x - l.w) / 2;
  l.y = (view.y - l.h) / 2;
  const float bw = (l.w - 64) / 2;
  const float by = l.y + 118;
  l.resume = {l.x + 26, by, bw, 44};
  l.leave = {l.x + 26 + bw + 12, by, bw, 44};
  return l;
}

// Centres the text horizontally across the width sw; baseline is its y.
void draw_centred(const std::string& text, float sw, float baseline, float size, Rgba colour) {
  text_draw(text, (sw - text_measure(text, size)) / 2, baseline, size, colour);
}

}  // namespace

void pause_step(GameState& g, const FrameTime& ft) {
  win_discard_chars();  // Y and Enter here are keys, not text for the menu
  const Vec2 view = win_view_size();
  const PauseLayout l = pause_layout(view);
  draw_menu_backdrop(static_cast<float>(ft.t), g.map_id, g.kit_meshes);
  gfx_fill_rect(0, 0, view.x, view.y, rgba8(3, 7, 15, 172));
  // A dark copy offset by (5, 6) under the panel serves as its shadow.
  draw_rounded_rect({l.x + 5, l.y + 6, l.w, l.h}, 20, rgba8(0, 0, 0, 145));
  draw_rounded_rect({l.x, l.y, l.w, l.h}, 20, rgba8(12, 20, 34, 248));
  draw_rounded_rect({l.x + 24, l.y + 22, 4, 46}, 2, rgba8(255, 177, 82, 255));
  text_draw("KEMBALI KE MENU?", l.x + 42, l.y + 48, 29, rgba8(245, 248, 255, 255));
  text_draw("Ronde yang sedang berjalan akan dihentikan.", l.x + 26, l.y + 91, 16,
            rgba8(174, 193, 216, 255));
  const Vec2 hover = win_pointer_pos();
  draw_button(l.resume.x, l.resume.y, l.resume.w, l.resume.h, "LANJUTKAN", rgb8(35, 83, 91),
              rgba8(62, 226, 189, 255), rect_contains(l.resume, hover));
  draw_button(l.leave.x, l.leave.y, l.leave.w, l.leave.h, "YA, KELUAR", rgb8(91, 42, 52),
              rgba8(255, 112, 132, 255), rect_contains(l.leave, hover));
  text_draw("ESC / ENTER: LANJUTKAN     Y: KELUAR", l.x + 26, l.y + l.h - 22, 13,
            rgba8(135, 157, 184, 255));

  const Vec2 pointer = win_pointer_pos();
  const bool click = win_button_tapped(MouseButton::Left);
  // Resume is tested first, so Esc or Enter wins over Y pressed in the same frame.
  const bool resume = win_key_tapped(Key::Escape) || win_key_tapped(Key::Enter) ||
                      (click && rect_contains(l.resume, pointer));
  if (resume) {
    cursor_capture();
    g.screen = Screen::Match;
  } else if (win_key_tapped(Key::Y) || (click && rect_contains(l.leave, pointer))) {
    // Unlike resuming, leaving also clears the status and closes the chat before the cursor is
    // released for the menu.
    leave_session(g);
    g.status.reset();
    g.chat_open = false;
    cursor_release();
    g.screen = Screen::Menu;
  }
}

void round_end_step(GameState& g, const FrameTime&) {
  win_discard_chars();
  const Vec2 view = win_view_size();
  const float sw = view.x;
  const float sh = view.y;
  // Not capped: hits reported by other players can exceed our own shots.
  const std::uint32_t shown_accuracy = accuracy(g.hits, g.shots);
  const std::string line_a = "Skor akhir: " + std::to_string(g.score);
  const std::string line_b = std::to_string(g.hits) + " target kena dari " +
                             std::to_string(g.shots) + " tembakan  |  Akurasi " +
                             std::to_string(shown_accuracy) + "%  |  ENTER untuk kembali ke menu";
  // No backdrop: the frame's clear colour shows under the veil.
  gfx_fill_rect(0, 0, sw, sh, rgba8(5, 9, 24, 220));
  // The card spans 19% to 81% of the width and 34% to 68% of the height, and the accent line lies
  // along its top edge.
  draw_rounded_rect({0.19f * sw, 0.34f * sh, 0.62f * sw, 0.34f * sh}, 22, rgba8(12, 22, 43, 245));
  draw_rounded_rect({0.22f * sw, 0.34f * sh, 0.18f * sw, 3}, 2, rgba8(58, 217, 220, 255));
  draw_centred("RONDE SELESAI", sw, 0.39f * sh, 56, rgba8(125, 232, 243, 255));
  draw_centred(line_a, sw, 0.53f * sh, 22, rgba8(255, 255, 255, 255));
  draw_centred(line_b, sw, 0.62f * sh, 20, Rgba{0.78f, 0.78f, 0.78f, 1.0f});

  // Enter leaves the session and closes the chat; the cursor is left as it is.
  if (win_key_tapped(Key::Enter)) {
    leave_session(g);
    g.chat_open = false;
    g.screen = Screen::Menu;
  }
}

}  // namespace qv
