/*
 * Runs the menu screen: the name field, three buttons that depend on the room role, the arena
 * selector, the code box and the status lines, then the input that edits fields and starts play.
 * Each frame draws from the state as it stands and only then reads input, so a click shows its
 * effect on the next frame. With no room the buttons mean offline, create and join; once a room is
 * being created or joined, they become that role's room actions. The focus value picks where
 * typing goes: 0 for the name, 1 for the code.
 */
#include "main/menu.hpp"

#include <string>
#include <string_view>

#include "main/arena.hpp"
#include "main/menu_layout.hpp"
#include "main/room_actions.hpp"
#include "main/widgets.hpp"
#include "network/room_limits.hpp"
#include "platform/gfx.hpp"
#include "platform/text.hpp"
#include "platform/unicode.hpp"
#include "platform/window.hpp"

namespace qv {

namespace {

constexpr std::uint8_t LAST_MAP = MAP_COUNT - 1;

constexpr Rgba LIGHT_GREY{0.78f, 0.78f, 0.78f, 1.0f};
constexpr Rgba DARK_GREY{0.51f, 0.51f, 0.51f, 1.0f};
constexpr Rgba RED = rgba8(255, 135, 135, 255);

// The first n characters, never splitting one; a stray byte counts as one.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Walks by byte offset for up to n characters and stops early at the end of s, so a shorter
  // string comes back whole.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    const std::size_t before = i;
    if (!utf8_next(s, i)) i = before + 1;
  }
  return s.substr(0, i);
}

void remove_last_char(std::string& s) {
  if (s.empty()) return;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so the whole last
  // character goes: "é" stored as C3 A9 is erased from offset 0, leaving "".
  std::size_t end = s.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.erase(end);
}

bool ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

struct ButtonLook {
  std::string_view label;
  Vec3 base;
  Rgba accent;
};

// Fills the three buttons in screen order for the role. For the creator, copied value 1 shows the
// first label as done; for the joiner, value 0 shows the second as done; any other value shows
// neither.
void button_looks(const GameState& g, ButtonLook out[3]) {
  switch (g.role) {
    case RoomRole::NoRoom:
      out[0] = {"LATIHAN OFFLINE", rgb8(35, 83, 91), rgba8(62, 226, 189, 255)};
      out[1] = {"BUAT ROOM", rgb8(47, 54, 112), rgba8(118, 130, 255, 255)};
      out[2] = {"GABUNG ROOM", rgb8(94, 47, 105), rgba8(219, 111, 235, 255)};
      break;
    case RoomRole::Creator:
      out[0] = {g.copied == 1 ? "KODE ROOM TERSALIN" : "SALIN KODE ROOM", rgb8(32, 78, 111),
                rgba8(91, 215, 246, 255)};
      out[1] = {"TERIMA BALASAN", rgb8(76, 52, 112), rgba8(172, 132, 255, 255)};
      out[2] = {"COBA LAGI", rgb8(35, 99, 75), rgba8(79, 231, 154, 255)};
      break;
    case RoomRole::Joiner:
      out[0] = {"GABUNG ROOM", rgb8(108, 68, 34), rgba8(255, 184, 82, 255)};
      out[1] = {g.copied == 0 ? "BALASAN TERSALIN" : "SALIN BALASAN", rgb8(32, 78, 111),
                rgba8(91, 215, 246, 255)};
      out[2] = {"MULAI MAIN", rgb8(35, 99, 75), rgba8(79, 231, 154, 255)};
      break;
  }
}

// The pasted code, cut so that a long code stays inside its box.
std::string code_box_text(const std::string& code) {
  std::string s(first_chars(code, 75));
  // The test counts bytes: an 80-byte code shows 75 characters plus "...", while a 75-byte code
  // shows whole with no dots.
  if (code.size() >= 76) s += "...";
  return s;
}

// "<what> siap disalin (<bytes> karakter): <first 48>..." cut to 96 characters.
std::string ready_line(std::string_view what, const std::string& code) {
  std::string s(what);
  // The count is in bytes, and the dots are added even when the code is shorter than 48
  // characters.
  s += " siap disalin (" + std::to_string(code.size()) + " karakter): ";
  s += first_chars(code, 48);
  s += "...";
  // Cut once more so a long label cannot stretch the line past 96 characters.
  return std::string(first_chars(s, 96));
}

void draw_code_box(const MenuLayout& l, float y, bool focused, Rgba focus_colour,
                   const std::string& code) {
  const float c = l.content_left, k = l.content_w;
  // The slightly larger box drawn first is mostly covered by the inner one, so only a 1-pixel rim
  // shows the focus colour.
  draw_rounded_rect({c - 1, y - 1, k + 2, 38}, 10, focused ? focus_colour : rgba8(36, 52, 72, 255));
  draw_rounded_rect({c, y, k, 36}, 9, rgba8(12, 22, 38, 255));
  text_draw(code_box_text(code), c + 10, y + 24, 15, rgba8(255, 255, 255, 255));
}

void draw_arena_selector(const GameState& g, const MenuLayout& l) {
  const float c = l.content_left, k = l.content_w;
  draw_rounded_rect({c, 310, k, 64}, 14, rgba8(18, 27, 44, 238));
  draw_rounded_rect({c + 12, 322, 3, 40}, 2, rgba8(94, 204, 229, 255));
  text_draw("ARENA", c + 25, 335, 13, rgba8(137, 166, 196, 255));
  const std::string_view name = map_name(g.map_id);
  const float w = text_measure(name, 19);
  text_draw(name, c + (k - w) / 2, 352, 19, rgba8(242, 246, 255, 255));
  const Rect prev = l.map_prev(), next = l.map_next();
  // Drawn never highlighted; menu_input handles clicks on these rectangles only while no room is
  // set up.
  draw_button(prev.x, prev.y, prev.w, prev.h, "<", rgb8(55, 53, 89), rgba8(163, 134, 244, 255),
              false);
  draw_button(next.x, next.y, next.w, next.h, ">", rgb8(55, 53, 89), rgba8(163, 134, 244, 255),
              false);
  draw_rounded_rect({c, 386, k, 34}, 12, rgba8(18, 30, 47, 235));
  draw_rounded_rect({c + 12, 393, 30, 20}, 7, rgba8(105, 78, 42, 255));
  text_draw("NEW", c + 15, 407, 11, rgba8(255, 207, 123, 255));
  text_draw("RADIV AZIDUD  \u2022  TEKAN 3 SAAT BERMAIN", c + 52, 408, 14,
            rgba8(229, 236, 247, 255));
}

void draw_role_block(const GameState& g, const MenuLayout& l) {
  const float c = l.content_left;
  switch (g.role) {
    case RoomRole::NoRoom:
      text_draw("Buat room, bagikan kode undangan, lalu tukarkan kode balasan.", c, 246, 16,
                rgba8(181, 220, 233, 255));
      text_draw("Tidak harus satu Wi-Fi. Koneksi P2P tetap bergantung pada NAT/firewall.", c, 272,
                14, rgba8(139, 165, 192, 255));
      break;
    case RoomRole::Joiner: {
      text_draw("Paste kode room dari pembuat room di sini (Ctrl+V).", c, 240, 15, LIGHT_GREY);
      text_draw("KODE ROOM", c, 270, 14, DARK_GREY);
      draw_code_box(l, 277, g.focus == 1, rgba8(82, 176, 199, 255), g.code_input);
      text_draw("Pemain terhubung: " + std::to_string(g.peer_names.size()) + " / " +
                    std::to_string(MAX_ROOM_PEERS),
                c, 339, 16, rgba8(94, 233, 165, 255));
      const std::string answer = g.local_code.empty()
                                     ? std::string("Belum ada kode balasan untuk disalin.")
                                     : ready_line("Kode balasan", g.local_code);
      text_draw(answer, c, 369, 14, rgba8(187, 205, 228, 255));
      text_draw("Kirim kode balasan ini kembali ke pembuat room.", c, 398, 14,
                rgba8(139, 165, 192, 255));
      break;
    }
    case RoomRole::Creator: {
      text_draw("Bagikan kode room ini kepada pemain yang akan bergabung.", c, 240, 15, LIGHT_GREY);
      const std::string room = g.local_code.empty() ? std::string("Menyiapkan kode room...")
                                                    : ready_line("Kode room", g.local_code);
      text_draw(room, c, 268, 14, Rgba{0.4f, 0.75f, 1.0f, 1.0f});
      text_draw("Paste kode balasan dari teman di sini (Ctrl+V).", c, 310, 15, LIGHT_GREY);
      text_draw("KODE BALASAN", c, 340, 14, DARK_GREY);
      draw_code_box(l, 347, g.focus == 1, rgba8(137, 103, 198, 255), g.code_input);
      break;
    }
  }
}

void draw_menu(const GameState& g, const MenuLayout& l, float t) {
  const float L = l.panel_left, P = l.panel_w, C = l.content_left, K = l.content_w;
  const Vec2 pointer = win_pointer_pos();

  // The backdrop comes first, so the panel and everything after it draw on top.
  draw_menu_backdrop(t, g.map_id, g.kit_meshes);
  draw_rounded_rect({L + 6, 20, P, l.sh - 28}, 22, rgba8(0, 0, 0, 110));
  draw_rounded_rect({L, 14, P, l.sh - 28}, 22, rgba8(10, 16, 28, 210));
  draw_rounded_rect({L + 22, 14, P - 44, 3}, 2, rgba8(75, 186, 218, 210));
  gfx_texture_quad(g.logo_texture, L + 28, 24, 68, 68, rgba8(255, 255, 255, 255));
  draw_rounded_rect({L + P - 150, 39, 120, 26}, 13, rgba8(20, 35, 51, 255));
  text_draw("FPS  \u2022  P2P", L + P - 133, 57, 12, rgba8(133, 198, 215, 255));
  draw_rounded_rect({L + 103, 43, 3, 35}, 2, rgba8(85, 211, 224, 255));
  text_draw("QUELVAR", L + 117, 68, 42, rgba8(244, 247, 255, 255));
  text_draw("TACTICAL FPS  /  TRAINING ARENA", L + 118, 91, 14, rgba8(139, 162, 190, 255));
  gfx_fill_rect(L + 28, 101, P - 56, 1, rgba8(90, 119, 147, 65));

  text_draw("PLAYER NAME", C, 112, 13, rgba8(146, 169, 197, 255));
  draw_rounded_rect({C - 1, 119, K + 2, 38}, 11,
                    g.focus == 0 ? rgba8(82, 176, 199, 255) : rgba8(36, 52, 72, 255));
  draw_rounded_rect({C, 120, K, 36}, 10, rgba8(16, 26, 42, 255));
  // The trailing underscore marks the focused name field, like a text cursor.
  text_draw(g.focus == 0 ? g.name_field + "_" : g.name_field, C + 12, 143, 18,
            rgba8(238, 243, 250, 255));

  ButtonLook looks[3];
  button_looks(g, looks);
  for (int i = 0; i < 3; ++i) {
    const Rect r = l.button(i);
    draw_button(r.x, r.y, r.w, r.h, looks[i].label, looks[i].base, looks[i].accent,
                rect_contains(r, pointer));
  }

  // With no room the map can still be chosen; once a room exists, the map is only named.
  if (g.role == RoomRole::NoRoom) {
    draw_arena_selector(g, l);
  } else {
    text_draw("PETA ROOM  " + std::string(map_name(g.map_id)), C, 423, 14,
              rgba8(246, 184, 116, 255));
  }
  draw_role_block(g, l);

  text_draw("Tab: ganti kolom  |  Ctrl+V: paste kode  |  F1: offline  |  Esc: kembali", C, 440, 14,
            LIGHT_GREY);
  if (g.profile_message) text_draw(*g.profile_message, C, 466, 14, RED);
  // The status is cut to 100 characters, so even a long message has a bounded width.
  if (g.status) text_draw(first_chars(*g.status, 100), C, 488, 14, RED);
  if (g.role == RoomRole::Joiner) {
    // A joiner with no peer names yet is still waiting; any peer name marks the room as connected.
    if (g.peer_names.empty()) {
      text_draw("LOBBY \u2022 MENUNGGU PEMBUAT ROOM", C, 514, 13, rgba8(255, 190, 96, 255));
    } else {
      text_draw("ROOM TERHUBUNG \u2022 SIAP MULAI", C, 514, 13, rgba8(94, 233, 165, 255));
    }
  }
}

void type_into_field(GameState& g, char32_t c) {
  if (g.focus == 0) {
    // Only ASCII letters, digits, space and underscore enter the name, up to MAX_NAME_CHARS
    // characters. Anything else is dropped, and since every accepted character is ASCII, the cast
    // to char keeps it whole.
    const bool ok = ascii_alnum(c) || c == ' ' || c == '_';
    if (ok && utf8_length(g.name_field) < MAX_NAME_CHARS) g.name_field += static_cast<char>(c);
  } else {
    // Codes take letters, digits, hyphen and underscore, capped by byte count at MAX_CODE_CHARS.
    const bool ok = ascii_alnum(c) || c == '-' || c == '_';
    if (ok && g.code_input.size() < MAX_CODE_CHARS) g.code_input += static_cast<char>(c);
  }
}

void menu_input(GameState& g, const MenuLayout& l) {
  const Vec2 pointer = win_pointer_pos();
  const bool click = win_button_tapped(MouseButton::Left);

  if (g.role == RoomRole::NoRoom && click) {
    if (rect_contains(l.map_prev(), pointer)) {
      // Wraps both ways: back from 0 gives LAST_MAP, and forward from LAST_MAP gives 0.
      g.map_id = g.map_id == 0 ? LAST_MAP : static_cast<std::uint8_t>(g.map_id - 1);
    } else if (rect_contains(l.map_next(), pointer)) {
      g.map_id = g.map_id >= LAST_MAP ? 0 : static_cast<std::uint8_t>(g.map_id + 1);
    }
  }
  if (click && rect_contains(l.name_field(), pointer)) g.focus = 0;
  // Focus is 0 or 1 here, so Tab flips it between the name field and the code box.
  if (win_key_tapped(Key::Tab)) g.focus = 1 - g.focus;
  if (win_key_tapped(Key::Backspace)) remove_last_char(g.focus == 0 ? g.name_field : g.code_input);
  const bool control = win_key_held(Key::LeftControl) || win_key_held(Key::RightControl);
  // Paste goes only into the code box and needs Ctrl held in the same frame that V is tapped.
  if (g.focus == 1 && control && win_key_tapped(Key::V)) paste_code(g);
  // Everything typed since the last menu frame; the match, pause and results
  // screens drop their own characters, so nothing typed there arrives here.
  while (const std::optional<char32_t> c = win_next_char()) type_into_field(g, *c);

  // The first button under the pointer wins; -1 means no button was clicked.
  int clicked = -1;
  if (click) {
    for (int i = 0; i < 3; ++i) {
      if (rect_contains(l.button(i), pointer)) {
        clicked = i;
        break;
      }
    }
  }
  // Taken before any start below can change the role, so a room created or joined by this click is
  // not also handed to room_action in the same frame.
  const RoomRole role_at_click = g.role;
  if (click && g.role != RoomRole::NoRoom && rect_contains(l.code_box(g.role), pointer)) {
    g.focus = 1;
  }

  // Starts get the name without surrounding white space, while the field keeps what was typed.
  const std::string trimmed(trim_white_space(g.name_field));
  const bool enter = win_key_tapped(Key::Enter);
  // One start per pass: after the offline start, a button clicked in the same
  // frame neither starts a room nor acts on the room just closed.
  const bool offline = win_key_tapped(Key::F1) || (enter && g.role == RoomRole::NoRoom) ||
                       (g.role == RoomRole::NoRoom && clicked == 0);
  if (offline) menu_offline_start(g, trimmed);
  if (!offline && g.role == RoomRole::NoRoom) {
    if (clicked == 1) {
      create_room(g, trimmed);
    } else if (clicked == 2) {
      join_room(g, trimmed);
    }
  }

  if (!offline && role_at_click != RoomRole::NoRoom) {
    int index = clicked;
    // In a room, Enter with the code box focused acts as the first button.
    if (index < 0 && enter && g.focus == 1) index = 0;
    if (index >= 0) room_action(g, role_at_click, index);
  }
  // Escape only backs out of a room setup; with no room it does nothing here.
  if (win_key_tapped(Key::Escape) && g.role != RoomRole::NoRoom) leave_room_setup(g);
}

}  // namespace

void menu_step(GameState& g, const FrameTime& ft) {
  // The layout is rebuilt from the view size every frame, so drawing and hit tests follow a
  // resize.
  const MenuLayout l = menu_layout(win_view_size());
  draw_menu(g, l, static_cast<float>(ft.t));
  menu_input(g, l);
}

}  // namespace qv
