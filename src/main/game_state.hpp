// The one record that lives across frames, and the transitions that several
// screens share: the round reset, the match starts and leaving a session.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "network/net_session.hpp"
#include "network/room_limits.hpp"
#include "platform/result.hpp"
#include "platform/types.hpp"

namespace qv {

enum class Screen : std::uint8_t { Menu = 0, Match = 1, Pause = 2, RoundEnd = 3 };

enum class RoomRole : std::uint8_t { Joiner = 0, Creator = 1, NoRoom = 2 };

struct RemotePlayer {
  std::string id;
  std::string name;
  float x = 0, y = 0, z = 0;
  float health = 100;
  std::uint32_t score = 0;
  // When its last state came, in states heard this session: orders states
  // that came in the same frame too.
  std::uint64_t heard = 0;
  // When its last state came, on the game's clock (seconds since start).
  double heard_at = 0;
};

// A player sees at most the others a room holds.
inline constexpr std::size_t MAX_REMOTE_PLAYERS = MAX_ROOM_PEERS;

// A guest hears of no one leaving but its host: a remote player whose states
// stop for this long (seconds) is taken off the list and out of the arena,
// whoever we are. States come ten times a second; a line that drops out for
// up to 10 s and takes a few more to recover keeps its player.
inline constexpr double REMOTE_PLAYER_SILENCE = 20.0;
// A remote player not heard from for this long (seconds) stands still where
// it was last seen: a shot goes through it and counts nothing.
inline constexpr double REMOTE_PLAYER_QUIET = 1.0;

// Whether nothing has come from the player for `limit` seconds at `now`.
inline bool silent_for(const RemotePlayer& p, double now, double limit) {
  return now - p.heard_at >= limit;
}

struct TrainingTarget {
  float x = 0, y = 0, z = 0;
  float phase = 0;
  float speed = 0;
  float base_y = 0;
};

// The room chat: at most six lines, oldest first.
using ChatLog = std::deque<std::string>;

inline constexpr Vec3 START_POSITION{0.0f, 1.7f, 1.5f};

struct GameState {
  // Loaded once at start-up.
  TextureHandle logo_texture;
  std::vector<MeshData> kit_meshes;
  MeshData sniper_mesh;
  std::vector<Vec3> sniper_base_positions;

  // Profile and menu.
  Result<std::string> profile_path = make_err("");
  std::string nickname;
  std::optional<std::string> profile_message;
  std::string name_field;
  std::string code_input;
  std::string local_code;
  std::uint8_t copied = 2;
  unsigned focus = 0;
  std::optional<std::string> status;
  std::uint8_t map_id = 0;
  RoomRole role = RoomRole::NoRoom;

  // Network.
  std::optional<NetSession> session;
  std::string player_id;
  bool online = false;
  std::unordered_map<std::string, std::string> peer_names;
  std::unordered_map<std::string, RemotePlayer> remote_players;
  std::uint64_t states_heard = 0;
  std::vector<NetEvent> pending_events;

  // Chat.
  ChatLog chat_log;
  std::string chat_input;
  bool chat_open = false;
  double last_chat_sent = 0;

  // Round.
  std::uint32_t score = 0;
  std::uint32_t shots = 0;
  std::uint32_t hits = 0;
  float round_time_left = 60;
  float elapsed = 0;
  std::vector<TrainingTarget> targets;
  float broadcast_timer = 0;

  // Player.
  Vec3 position = START_POSITION;
  float vertical_speed = 0;
  float yaw = 0;
  float pitch = 0;
  float fov = 70;
  std::uint32_t health = 100;
  std::uint8_t weapon = 0;
  float flash_timer = 0;

  Screen screen = Screen::Menu;
};

// A new player id: the text of a fresh random UUID.
std::string new_player_id();

// Score, timers, view and position back to a fresh round.
void round_reset(GameState& g);
// Grab and hide the cursor (match starts, back to the match, chat closed).
void cursor_capture();
// Release and show the cursor (pause, round end, chat opened, back to menu).
void cursor_release();

// The three match starts; each ends with the cursor captured and the match shown.
void offline_start(GameState& g);
void creator_start(GameState& g);
void joiner_start(GameState& g);

// Sends Close when there is a session, then drops it.
void close_session(GameState& g);
// Closes the session and forgets the room it set up: the role, both codes and
// the peers' names.
void close_room(GameState& g);
// Closes and forgets the session and everything tied to it.
void leave_session(GameState& g);

}  // namespace qv
