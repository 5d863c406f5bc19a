// Any payload that arrives on a data channel. The channel handler reads it
// as a guest, and as a hub that relays to stand-in channels; the game applies
// the message it reports, three times over from a few states, then draws
// what messages feed. Nothing may crash; the handler reports what its rules
// say; the hub relays a text that every guest reads back to the same value;
// the state keeps the shape the rest of the game relies on; and what the hub
// lets through from a guest acts for that guest alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "main/chat.hpp"
#include "main/game_messages_apply.hpp"
#include "main/hud.hpp"
#include "main/match.hpp"
#include "network/channel_handlers.hpp"
#include "network/relay.hpp"
#include "platform/recording_backend.hpp"
#include "platform/runtime.hpp"
#include "support/drain.hpp"
#include "support/fake_webrtc.hpp"

namespace qv {
namespace {

constexpr std::string_view TOO_LARGE = "Pesan P2P terlalu besar dan diabaikan.";
constexpr std::string_view NOT_JSON = "Pesan P2P tidak valid: ";
constexpr std::string_view RELAY_TOO_LARGE = "Pesan P2P melebihi batas ukuran.";
constexpr std::string_view SPOOFED = "Pesan P2P dengan identitas pemain lain diabaikan.";

// The hub hears the payload from the guest "r1", shown as "Satu"; "r2" is
// another guest with an open channel, "r3" one whose channel is still opening.
constexpr std::string_view SENDER_KEY = "r1";
constexpr std::string_view SENDER_NAME = "Satu";

void check(bool ok) {
  if (!ok) std::abort();
}

struct Room {
  std::shared_ptr<test::FakeChannel> sender =
      std::make_shared<test::FakeChannel>(RTCDataChannelState::Open);
  std::shared_ptr<test::FakeChannel> open =
      std::make_shared<test::FakeChannel>(RTCDataChannelState::Open);
  std::shared_ptr<test::FakeChannel> opening =
      std::make_shared<test::FakeChannel>(RTCDataChannelState::Connecting);
  ChannelMap channels = channel_map_new();

  Room() {
    auto table = sync_mutex_lock(*channels);
    check(table.has_value());
    (**table)[std::string(SENDER_KEY)] = sender;
    (**table)["r2"] = open;
    (**table)["r3"] = opening;
  }
};

Runtime& runtime() {
  static std::unique_ptr<Runtime> rt = std::move(rt_new_single_thread()).value();
  return *rt;
}

std::vector<NetEvent> receive(std::string_view bytes, std::string key, std::string name,
                              ChannelMap channels, bool is_host) {
  auto [tx, rx] = sync_queue_new<NetEvent>();
  rt_run_until_complete(
      runtime(),
      on_channel_message(std::move(key), std::move(name), tx, std::move(channels), is_host,
                         std::make_shared<ChannelIntake>(), RtcMessage{false, std::string(bytes)}));
  return test::drain(rx);
}

std::vector<NetEvent> guest_receives(std::string_view bytes) {
  return receive(bytes, "host", "Host", channel_map_new(), false);
}

const std::string* status_text(const NetEvent& e) {
  const auto* s = std::get_if<ev::Status>(&e);
  return s ? &s->text : nullptr;
}

bool is_status(const NetEvent& e, std::string_view text) {
  const std::string* s = status_text(e);
  return s && *s == text;
}

const JsonValue* member(const JsonValue& v, std::string_view key) {
  return json_object_get(v, key);
}

bool text_is(const JsonValue* v, std::string_view want) {
  const auto text = v ? json_as_str(*v) : std::nullopt;
  return text && *text == want;
}

// What the hub lets through from "r1", and all it lets through: a message of
// any other kind, one whose ids and names are the sender's own, and a state
// that names no one (receivers drop it). A hit always names its attacker:
// receivers would take the health off for one that credits nobody.
bool honest_or_anonymous(const JsonValue& value) {
  const JsonValue* type = member(value, "type");
  const auto kind = type ? json_as_str(*type) : std::nullopt;
  if (!kind) return true;
  if (*kind == "chat") return text_is(member(value, "username"), SENDER_NAME);
  if (*kind == "damage") return text_is(member(value, "attackerId"), SENDER_KEY);
  if (*kind == "player_state") {
    const JsonValue* player = member(value, "player");
    const JsonValue* id = player ? member(*player, "id") : nullptr;
    if (id == nullptr) return true;
    const JsonValue* name = member(*player, "name");
    const bool name_is_text = name && json_as_str(*name).has_value();
    return text_is(id, SENDER_KEY) && (!name_is_text || text_is(name, SENDER_NAME));
  }
  return true;
}

// What the handler must report for these bytes; the message it reported.
std::vector<JsonValue> check_reading(std::string_view bytes, const std::vector<NetEvent>& got,
                                     bool is_host) {
  check(!got.empty());
  if (bytes.size() > MAX_MESSAGE_BYTES) {
    check(got.size() == 1 && is_status(got[0], TOO_LARGE));
    return {};
  }
  auto parsed = json_parse(bytes);
  if (!parsed) {
    const std::string* text = status_text(got[0]);
    check(got.size() == 1 && text && text->starts_with(NOT_JSON) && text->size() > NOT_JSON.size());
    return {};
  }
  if (is_host) check(is_status(got[0], SPOOFED) == !honest_or_anonymous(*parsed));
  if (is_host && is_status(got[0], SPOOFED)) {
    check(got.size() == 1);
    return {};
  }
  const auto* m = std::get_if<ev::Message>(&got[0]);
  check(m && m->value == *parsed);
  // A guest never relays; a hub's relay fails only on a value that grew too
  // long when written again.
  const bool grew = is_host && json_write_compact(*parsed).size() > MAX_MESSAGE_BYTES;
  check(got.size() == (grew ? 2u : 1u));
  if (grew) check(is_status(got[1], RELAY_TOO_LARGE));
  return {m->value};
}

// Only the other open guest hears the message, once, as a text that a guest
// reads back to the same value.
void check_relay(const Room& room, const std::vector<JsonValue>& delivered) {
  check(room.sender->sent.empty() && room.opening->sent.empty());
  if (delivered.empty() || json_write_compact(delivered.front()).size() > MAX_MESSAGE_BYTES) {
    check(room.open->sent.empty());
    return;
  }
  check(room.open->sent.size() == 1);
  const auto heard = guest_receives(room.open->sent.front());
  check(heard.size() == 1);
  const auto* m = std::get_if<ev::Message>(&heard[0]);
  check(m && m->value == delivered.front());
}

// "me" is this player; "r1" and "r2" are known, one of them with a fraction
// of health left. Messages seeded from the tests name them.
void base_state(GameState& g, std::uint32_t health) {
  g.player_id = "me";
  g.online = true;
  g.nickname = "Aku";
  g.health = health;
  g.position = {4, 2.5f, -7};
  g.vertical_speed = 3;
  g.chat_log = {"lama: baris"};
  g.remote_players["r1"] = RemotePlayer{"r1", "Satu", 1, 1.7f, -2, 100, 300};
  g.remote_players["r2"] = RemotePlayer{"r2", "Dua", 0, 1.7f, 0, 10.7f, 0};
}

void apply_checked(GameState& g, const JsonValue& value) {
  const std::size_t players = g.remote_players.size();
  const std::uint32_t hits = g.hits;
  const Vec3 position = g.position;
  apply_game_message(g, value, 0);
  check(g.chat_log.size() <= 6);
  // A hit that would leave nothing respawns the player at full health.
  check(g.health >= 1 && g.health <= 100);
  check(g.position == position || g.position == START_POSITION);
  check(g.hits == hits || g.hits == hits + 1);
  check(g.remote_players.size() == players || g.remote_players.size() == players + 1);
  for (const auto& [key, p] : g.remote_players) check(key == p.id);
}

// A message the hub passed on from "r1" may move, hurt or score for "r1"
// and hurt anyone, but never act for this player or another one, never
// rename "r1", and every line it adds to the chat is under "r1"'s own name.
void check_acts_for_sender(const GameState& before, const GameState& after) {
  check(after.hits == before.hits && after.score == before.score);
  for (const auto& [key, p] : after.remote_players) {
    auto it = before.remote_players.find(key);
    check(it != before.remote_players.end());
    check(p.name == it->second.name);
    if (key == SENDER_KEY) continue;
    check(p.x == it->second.x && p.y == it->second.y && p.z == it->second.z &&
          p.score == it->second.score);
  }
  const std::string shown = std::string(SENDER_NAME) + ": ";
  for (const std::string& line : after.chat_log) {
    const bool earlier =
        std::find(before.chat_log.begin(), before.chat_log.end(), line) != before.chat_log.end();
    check(earlier || line.starts_with(shown));
  }
}

void draw(const GameState& g) {
  RecordingBackend rb;
  rb.begin_frame();
  draw_remote_players(g);
  draw_player_list(g);
  draw_chat_panel(g);
  draw_hud(g);
  rb.end_frame();
  check(rb.count(DrawOp::Box) == g.remote_players.size());
}

}  // namespace
}  // namespace qv

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto guest = check_reading(bytes, guest_receives(bytes), false);
  Room room;
  const auto hub = check_reading(
      bytes, receive(bytes, std::string(SENDER_KEY), std::string(SENDER_NAME), room.channels, true),
      true);
  check_relay(room, hub);
  // A guest believes what it hears; the hub may only refuse.
  check(hub.empty() || hub == guest);
  if (guest.empty()) return 0;

  // A player has one of these healths between the hits of a round.
  for (std::uint32_t health : {100u, 66u, 32u}) {
    GameState before;
    base_state(before, health);
    GameState g;
    base_state(g, health);
    for (int i = 0; i < 3; ++i) apply_checked(g, guest.front());
    if (!hub.empty()) check_acts_for_sender(before, g);
    if (health == 100) draw(g);
  }
  return 0;
}
