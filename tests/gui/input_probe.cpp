// A tiny program on the real window layer that reports what the game would
// see of the keyboard, wheel and typed characters, one line per event.
#include <cstdio>
#include <string>

#include "platform/gfx.hpp"
#include "platform/window.hpp"

namespace {

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

qv::MainTask probe() {
  bool was_held = false;
  long held_frames = 0;
  for (;;) {
    qv::gfx_clear(qv::rgba8(20, 30, 40), 1.0f);
    if (qv::win_key_tapped(qv::Key::W)) std::printf("tap W\n");
    const bool held = qv::win_key_held(qv::Key::W);
    if (held) ++held_frames;
    // Said once a hold has lasted several frames, so the test knows when to let go.
    if (held_frames == 6) std::printf("held W\n");
    if (was_held && !held) std::printf("release W after %ld frames\n", held_frames);
    if (!held) held_frames = 0;
    was_held = held;
    const qv::Vec2 w = qv::win_wheel();
    if (w.y != 0) std::printf("wheel %g\n", static_cast<double>(w.y));
    // Characters are read only when Tab is tapped: they wait in the queue.
    if (qv::win_key_tapped(qv::Key::Tab)) {
      std::string s;
      while (auto c = qv::win_next_char()) s += utf8(*c);
      std::printf("chars [%s]\n", s.c_str());
    }
    std::fflush(stdout);
    co_await qv::win_end_frame();
  }
}

}  // namespace

int main() {
  qv::WindowConf conf;
  conf.title = "Quelvar input probe";
  qv::win_run(conf, probe());
  std::printf("closed\n");
  return 0;
}
