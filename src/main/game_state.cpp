/*
 * Holds the transitions shared by several screens: resetting a round, the three ways into a match,
 * and closing or leaving a session. Each start resets the round and captures the cursor before
 * switching to the match screen. Offline play also seeds six training targets, while the online
 * starts reset health and the chat.
 */
#include "main/game_state.hpp"

#include "main/targets.hpp"
#include "platform/uuid.hpp"
#include "platform/window.hpp"

namespace qv {

std::string new_player_id() { return uuid_to_text(uuid_new_random()); }

void round_reset(GameState& g) {
  // Leaves health, targets and remote players alone; the starts that need those reset them
  // themselves.
  g.score = 0;
  g.shots = 0;
  g.hits = 0;
  g.round_time_left = 60;
  g.elapsed = 0;
  g.yaw = 0;
  g.pitch = 0;
  g.fov = 70;
  g.position = START_POSITION;
  g.vertical_speed = 0;
}

void cursor_capture() {
  os_cursor_grab(true);
  os_cursor_show(false);
}

void cursor_release() {
  os_cursor_grab(false);
  os_cursor_show(true);
}

namespace {
void enter_match(GameState& g) {
  cursor_capture();
  g.screen = Screen::Match;
}
}  // namespace

void close_session(GameState& g) {
  if (g.session) {
    // Close goes out while the session still exists, and only then is it dropped.
    send_close(*g.session);
    g.session.reset();
  }
}

void close_room(GameState& g) {
  close_session(g);
  g.role = RoomRole::NoRoom;
  g.code_input.clear();
  g.local_code.clear();
  g.peer_names.clear();
}

void offline_start(GameState& g) {
  close_session(g);
  g.role = RoomRole::NoRoom;
  g.online = false;
  round_reset(g);
  g.targets.clear();
  // The six targets get the arguments 0, 1.7, 3.4 and so on up to 8.5.
  for (int i = 0; i < 6; ++i) g.targets.push_back(spawn_target(static_cast<float>(i) * 1.7f));
  enter_match(g);
}

void joiner_start(GameState& g) {
  g.online = true;
  g.health = 100;
  g.chat_log.clear();
  round_reset(g);
  g.broadcast_timer = 0;
  enter_match(g);
}

// The creator's round restarts on every new peer, so old figures go too.
void creator_start(GameState& g) {
  g.remote_players.clear();
  joiner_start(g);
}

void leave_session(GameState& g) {
  close_room(g);
  g.online = false;
  // 2 matches neither copied label in the menu, so no button claims a code was copied.
  g.copied = 2;
  g.remote_players.clear();
}

}  // namespace qv
