// The recording backend follows the same per-frame input contract as the
// window layer, so screen tests see what a player's input would give.
#include <gtest/gtest.h>

#include "platform/recording_backend.hpp"
#include "platform/window.hpp"

namespace qv {
namespace {

struct Seen {
  bool held_w, tapped_w, clicked;
  Vec2 wheel, motion;
  std::u32string chars;
};

// Records what the game would see each frame; reads `take` characters.
MainTask observer(std::vector<Seen>& out, std::vector<int> take) {
  for (std::size_t frame = 0;; ++frame) {
    Seen s{win_key_held(Key::W), win_key_tapped(Key::W), win_button_tapped(MouseButton::Left),
           win_wheel(), win_pointer_motion(), {}};
    for (int i = 0; frame < take.size() && i < take[frame]; ++i) {
      if (auto c = win_next_char()) s.chars += *c;
    }
    out.push_back(s);
    co_await win_end_frame();
  }
}

TEST(RecordingInput, TappedHeldWheelAndCharactersFollowTheFrameContract) {
  RecordingBackend rb;
  FrameInput f0;
  f0.held = {Key::W};
  f0.tapped = {Key::W};
  f0.clicked = {MouseButton::Left};
  f0.wheel = {0, 120};
  f0.pointer = Vec2{480, 270};
  f0.typed = U"abc";
  FrameInput f1;  // W still down: held, but no new tap (repeats do not count)
  f1.held = {Key::W};
  f1.pointer = Vec2{490, 260};
  rb.script(f0);
  rb.script(f1);
  std::vector<Seen> seen;
  MainTask t = observer(seen, {1, 0, 5});
  rb.run_frames(t, 3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].held_w && seen[0].tapped_w && seen[0].clicked);
  EXPECT_EQ(seen[0].wheel, Vec2(0, 120));
  EXPECT_EQ(seen[0].chars, U"a");
  EXPECT_TRUE(seen[1].held_w);
  EXPECT_FALSE(seen[1].tapped_w || seen[1].clicked);
  EXPECT_EQ(seen[1].wheel, Vec2(0, 0));
  // 10 px right and 10 px up on a 960 x 540 view.
  EXPECT_FLOAT_EQ(seen[1].motion.x, -10.0f * 2 / 960);
  EXPECT_FLOAT_EQ(seen[1].motion.y, 10.0f * 2 / 540);
  EXPECT_FALSE(seen[2].held_w);
  EXPECT_EQ(seen[2].motion, Vec2(0, 0));
  EXPECT_EQ(seen[2].chars, U"bc") << "typed characters wait until they are read";
}

TEST(RecordingInput, ClockReportsOneSixtiethUntilAFrameHasEnded) {
  RecordingBackend rb;
  rb.set_dt(0.25f);
  EXPECT_FLOAT_EQ(clock_frame_dt(), 1.0f / 60.0f);
  std::vector<Seen> seen;
  MainTask t = observer(seen, {});
  rb.run_frames(t, 1);
  EXPECT_FLOAT_EQ(clock_frame_dt(), 0.25f);
  EXPECT_DOUBLE_EQ(clock_since_start(), 0.25);
}

TEST(RecordingInput, ClipboardWithoutTextReadsAsNone) {
  RecordingBackend rb;
  EXPECT_FALSE(os_clipboard_read().has_value());
  os_clipboard_write("kode");
  EXPECT_EQ(os_clipboard_read(), "kode");
}

}  // namespace
}  // namespace qv
