// Window, input, clipboard, cursor and clock: the game's view of the platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.hpp"
#include "platform/task.hpp"
#include "platform/types.hpp"

namespace qv {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel
};

struct WindowConf {
  std::string title;
  std::int32_t width = 960;
  std::int32_t height = 540;
  bool resizable = true;
  bool fullscreen = false;
  bool high_dpi = false;
  int sample_count = 1;
  std::vector<IconImage> icon;
};

// Opens the window and runs frames until it is closed: every frame handles
// the system events, begins the frame, resumes the task once, then draws,
// resets the per-frame input and presents. Returns when the window closes.
void win_run(const WindowConf& conf, MainTask task);

inline Vec2 win_view_size() { return backend().view_size(); }
inline bool win_key_held(Key k) { return backend().key_held(k); }
inline bool win_key_tapped(Key k) { return backend().key_tapped(k); }
inline bool win_button_tapped(MouseButton b) { return backend().button_tapped(b); }
inline Vec2 win_pointer_pos() { return backend().pointer_pos(); }
inline Vec2 win_pointer_motion() { return backend().pointer_motion(); }
inline Vec2 win_wheel() { return backend().wheel(); }
inline std::optional<char32_t> win_next_char() { return backend().next_char(); }
// Drops every typed character waiting in the queue.
inline void win_discard_chars() {
  while (backend().next_char()) {
  }
}

inline std::optional<std::string> os_clipboard_read() { return backend().clipboard_read(); }
inline void os_clipboard_write(std::string_view text) { backend().clipboard_write(text); }
inline void os_cursor_grab(bool on) { backend().cursor_grab(on); }
inline void os_cursor_show(bool on) { backend().cursor_show(on); }

inline float clock_frame_dt() { return backend().frame_dt(); }
inline double clock_since_start() { return backend().since_start(); }

}  // namespace qv
