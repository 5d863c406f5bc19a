#include "main/chat.hpp"

#include <algorithm>

#include "network/game_messages.hpp"
#include "platform/gfx.hpp"
#include "platform/text.hpp"
#include "platform/unicode.hpp"
#include "platform/window.hpp"

namespace qv {

namespace {

// Sending is refused until this long after the last line that went out.
constexpr double CHAT_INTERVAL = 0.75;

constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

void pop_last_char(std::string& s) {
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty()) s.pop_back();
}

void close_line(GameState& g) {
  g.chat_input.clear();
  g.chat_open = false;
  cursor_capture();
}

void send_line(GameState& g) {
  const std::string text(trim_white_space(g.chat_input));
  if (text.empty()) return;
  const double now = clock_since_start();
  if (now - g.last_chat_sent < CHAT_INTERVAL) {
    push_chat_line(g.chat_log, "SERVER: tunggu sebentar sebelum mengirim chat lagi.");
    return;
  }
  if (!g.session) return;
  send_broadcast(*g.session, chat_message(g.nickname, text));
  // Our own line does not come back to us: echo it here.
  push_chat_line(g.chat_log, g.nickname + ": " + text);
  g.last_chat_sent = now;
}

}  // namespace

void push_chat_line(ChatLog& log, std::string line) {
  log.push_back(std::move(line));
  while (log.size() > CHAT_LOG_LINES) log.pop_front();
}

bool chat_try_open(GameState& g) {
  if (g.chat_open || !g.online || !win_key_tapped(Key::T)) return false;
  g.chat_open = true;
  cursor_release();
  return true;
}

void chat_line_keys(GameState& g) {
  // Only what was typed since the line opened: while it is closed the match
  // frame drops every character, since those are keys pressed to play.
  std::size_t length = utf8_length(g.chat_input);
  while (auto c = win_next_char()) {
    if (length >= CHAT_MAX_CHARS || is_control(*c)) continue;
    utf8_append(g.chat_input, *c);
    ++length;
  }
  if (win_key_tapped(Key::Backspace)) pop_last_char(g.chat_input);
  if (win_key_tapped(Key::Enter)) {
    send_line(g);
    close_line(g);
  } else if (win_key_tapped(Key::Escape)) {
    close_line(g);
  }
}

void draw_chat_panel(const GameState& g) {
  const Vec2 view = win_view_size();
  const float w = std::min(view.x - 40, 390.0f);
  const float top = view.y - 174 - 42;
  gfx_fill_rect(20, top, w, 174, rgba8(8, 17, 33, 225));
  gfx_fill_rect(20, top, w, 3, rgba8(59, 209, 218, 255));
  gfx_outline_rect(20, top, w, 174, rgba8(70, 116, 151, 190));
  text_draw("ROOM CHAT  |  T untuk menulis", 32, top + 22, 17, rgba8(105, 227, 236, 255));
  // Lines are drawn whole; a long one runs past the panel's edge.
  for (std::size_t i = 0; i < g.chat_log.size(); ++i) {
    text_draw(g.chat_log[i], 32, top + 48 + 19 * static_cast<float>(i), 16,
              rgba8(255, 255, 255, 255));
  }
  if (!g.chat_open) return;
  gfx_fill_rect(28, top + 144, w - 16, 24, rgba8(27, 38, 63, 250));
  gfx_fill_rect(28, top + 144, 3, 24, rgba8(170, 114, 255, 255));
  const std::string shown = "> " + (g.chat_input.empty() ? std::string("_") : g.chat_input);
  text_draw(shown, 34, top + 162, 16, rgba8(255, 255, 255, 255));
}

void apply_chat(GameState& g, const JsonValue& value) {
  const std::string_view username = message_field_str(value, "username").value_or("Player");
  const std::string_view text = message_field_str(value, "text").value_or("");
  if (utf8_length(text) > CHAT_MAX_CHARS) return;
  std::string line;
  line.reserve(username.size() + 2 + text.size());
  line.append(username).append(": ").append(text);
  push_chat_line(g.chat_log, std::move(line));
}

}  // namespace qv
