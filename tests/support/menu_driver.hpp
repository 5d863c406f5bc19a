// Drives the menu through the recording backend: clicks land on the layout's
// rectangles, keys and characters are scripted per frame, and the sessions
// the menu starts are handed to the test, which plays their far ends.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "main/asset_loading.hpp"
#include "main/game_main.hpp"
#include "main/menu_layout.hpp"
#include "main/room_actions.hpp"
#include "platform/recording_backend.hpp"
#include "platform/text.hpp"
#include "session_pair.hpp"

namespace qv::test {

// A session the menu started, with what it was started with.
struct StartedSession {
  bool creator = false;  // start_creator_session rather than start_network
  bool is_host = false;
  std::string player_id;
  std::string nickname;
  std::uint8_t map_id = 0;
  FarEnd far;
};

inline std::deque<StartedSession>& started_sessions() {
  static std::deque<StartedSession> s;
  return s;
}

inline NetSession fake_start_network(bool is_host, std::string player_id) {
  StartedSession& s = started_sessions().emplace_back();
  s.is_host = is_host;
  s.player_id = player_id;
  NetSession n = make_session(s.far, is_host);
  n.peer_id = std::move(player_id);
  return n;
}

inline NetSession fake_start_creator(const std::string& player_id, const std::string& nickname,
                                     std::uint8_t map_id) {
  NetSession n = fake_start_network(false, player_id);
  StartedSession& s = started_sessions().back();
  s.creator = true;
  s.nickname = nickname;
  s.map_id = map_id;
  return n;
}

inline void no_assets(GameState&) {}

struct MenuDriver : ::testing::Test {
  RecordingBackend rb;
  GameState* g = nullptr;
  MainTask task = game_task(&no_assets, &g);
  SessionStarters saved_starters = session_starters();

  void SetUp() override {
    // The game's font: centred texts sit where the player sees them.
    install_interface_font();
    started_sessions().clear();
    session_starters() = SessionStarters{&fake_start_network, &fake_start_creator};
    rb.run_frames(task, 1);
    // Nothing reaches the real profile unless a test asks for it.
    g->profile_path = make_err("no base folder");
    g->profile_message.reset();
    g->nickname = g->name_field = "Nina";
    rb.take_cursor_events();
  }
  void TearDown() override {
    text_install_default(nullptr);
    session_starters() = saved_starters;
    started_sessions().clear();
  }

  MenuLayout layout() const { return menu_layout(rb.view_size()); }

  void frame(FrameInput in = {}) {
    rb.script(std::move(in));
    rb.run_frames(task, 1);
  }
  static Vec2 centre(Rect r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
  void click_at(Vec2 p) {
    FrameInput in;
    in.pointer = p;
    in.clicked = {MouseButton::Left};
    frame(std::move(in));
  }
  void click(Rect r) { click_at(centre(r)); }
  void click_button(int i) { click(layout().button(i)); }
  void tap(Key k, std::set<Key> held = {}) {
    FrameInput in;
    in.tapped = {k};
    in.held = std::move(held);
    frame(std::move(in));
  }
  void type(std::u32string chars) {
    FrameInput in;
    in.typed = std::move(chars);
    frame(std::move(in));
  }
  void paste(std::optional<std::string> clipboard) {
    rb.set_clipboard(std::move(clipboard));
    tap(Key::V, {Key::LeftControl});
  }

  // The text draws of the last frame.
  std::vector<DrawCall> texts() const {
    std::vector<DrawCall> out;
    for (const DrawCall& d : rb.draws())
      if (d.op == DrawOp::Text) out.push_back(d);
    return out;
  }
  const DrawCall* find_text(std::string_view text) const {
    for (const DrawCall& d : rb.draws())
      if (d.op == DrawOp::Text && d.text == text) return &d;
    return nullptr;
  }
  // The text drawn with its baseline starting at (x, y), if any.
  const DrawCall* text_at(float x, float y) const {
    for (const DrawCall& d : rb.draws())
      if (d.op == DrawOp::Text && d.f[0] == x && d.f[1] == y) return &d;
    return nullptr;
  }
  // Whether a rounded rectangle was drawn: its two rectangles and four
  // circles in a row, all in the colour.
  bool has_rounded_rect(Rect rc, float radius, Rgba colour) const {
    const float r = std::min(std::min(radius, rc.w / 2), rc.h / 2);
    const auto& d = rb.draws();
    for (std::size_t i = 0; i + 6 <= d.size(); ++i) {
      const auto rect_is = [&](const DrawCall& c, float x, float y, float w, float h) {
        return c.op == DrawOp::FillRect && c.colour == colour && c.f[0] == x && c.f[1] == y &&
               c.f[2] == w && c.f[3] == h;
      };
      const auto circle_is = [&](const DrawCall& c, float x, float y) {
        return c.op == DrawOp::FillCircle && c.colour == colour && c.f[0] == x && c.f[1] == y &&
               c.f[2] == r;
      };
      if (rect_is(d[i], rc.x + r, rc.y, rc.w - 2 * r, rc.h) &&
          rect_is(d[i + 1], rc.x, rc.y + r, rc.w, rc.h - 2 * r) &&
          circle_is(d[i + 2], rc.x + r, rc.y + r) &&
          circle_is(d[i + 3], rc.x + rc.w - r, rc.y + r) &&
          circle_is(d[i + 4], rc.x + r, rc.y + rc.h - r) &&
          circle_is(d[i + 5], rc.x + rc.w - r, rc.y + rc.h - r))
        return true;
    }
    return false;
  }

  // Puts the menu into a room role with a session whose far end the test holds.
  FarEnd& enter_room(RoomRole role) {
    StartedSession& s = started_sessions().emplace_back();
    s.is_host = role == RoomRole::Joiner;
    g->session = make_session(s.far, s.is_host);
    g->role = role;
    return s.far;
  }
};

}  // namespace qv::test
