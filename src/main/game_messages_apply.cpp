/*
 * Applies messages received from peers to the game state, choosing the chat, player-state or
 * damage handler by the "type" field. Player states fill the remote-player map with a heard
 * counter and a clock time, which eviction and silence pruning rely on. Damage lowers our health
 * or a remote player's and credits hits and score to the attacker. A message without a type, or
 * with an unknown one, changes nothing.
 */
#include "main/game_messages_apply.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "main/chat.hpp"
#include "network/game_messages.hpp"

namespace qv {

namespace {

// Fraction dropped, saturating at both ends; not-a-number counts as 0.
std::uint32_t saturate_u32(float f) {
  if (!(f > 0)) return 0;
  if (f >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(f);
}

void apply_player_state(GameState& g, const JsonValue& value, double now) {
  const JsonValue* p = json_object_get(value, "player");
  if (p == nullptr) return;
  const auto id = message_field_str(*p, "id");
  const auto name = message_field_str(*p, "name");
  // A state lacking its id or its name is dropped whole; missing coordinates fall back to the
  // start position and missing health to 100.
  if (!id || !name) return;
  RemotePlayer r;
  r.id = std::string(*id);
  r.name = std::string(*name);
  r.x = message_field_f32(*p, "x").value_or(START_POSITION.x);
  r.y = message_field_f32(*p, "y").value_or(START_POSITION.y);
  r.z = message_field_f32(*p, "z").value_or(START_POSITION.z);
  r.health = message_field_f32(*p, "health").value_or(100.0f);
  r.score = message_field_u32(*p, "score").value_or(0);
  // The counter is bumped before use, so the first state gets 1 and each later state gets a larger
  // number than any before it.
  r.heard = ++g.states_heard;
  r.heard_at = now;
  // Players who left unheard stay listed until their silence runs out, and a
  // host could send states under ever-new ids. A full list makes way by
  // dropping the one heard from longest ago.
  if (!g.remote_players.contains(r.id) && g.remote_players.size() >= MAX_REMOTE_PLAYERS) {
    auto oldest = std::min_element(
        g.remote_players.begin(), g.remote_players.end(),
        [](const auto& a, const auto& b) { return a.second.heard < b.second.heard; });
    g.remote_players.erase(oldest);
  }
  // Our own id is stored like any other: nothing filters it.
  g.remote_players.insert_or_assign(r.id, std::move(r));
}

void apply_damage(GameState& g, const JsonValue& value) {
  const auto victim = message_field_str(value, "playerId");
  const auto damage = message_field_u32(value, "damage");
  if (!victim || !damage) return;
  const std::uint32_t d = *damage;
  if (*victim == g.player_id) {
    const std::uint32_t h = g.health;
    // Health never wraps: 30 damage on 20 health gives 0, and damage that reaches our health
    // respawns us at the start position with 100 health and no fall speed.
    g.health = d > h ? 0 : h - d;
    if (d >= h) {
      g.position = START_POSITION;
      g.vertical_speed = 0;
      g.health = 100;
    }
  } else if (auto it = g.remote_players.find(std::string(*victim)); it != g.remote_players.end()) {
    // Remote health is a float, so it is made a whole count first: 57.9 health hit for 10 gives
    // 47.
    const std::uint32_t h = saturate_u32(it->second.health);
    it->second.health = static_cast<float>(d > h ? 0 : h - d);
  }
  const auto attacker = message_field_str(value, "attackerId");
  if (!attacker) return;
  const auto score = message_field_u32(value, "score");
  if (*attacker == g.player_id) {
    ++g.hits;
    // The score is taken as sent rather than added to, and a hit counts only when we are the
    // attacker.
    if (score) g.score = *score;
  } else if (auto it = g.remote_players.find(std::string(*attacker));
             it != g.remote_players.end()) {
    if (score) it->second.score = *score;
  }
}

}  // namespace

void apply_game_message(GameState& g, const JsonValue& value, double now) {
  const auto type = message_field_str(value, "type");
  if (!type) return;
  if (*type == "chat") {
    apply_chat(g, value);
  } else if (*type == "player_state") {
    apply_player_state(g, value, now);
  } else if (*type == "damage") {
    apply_damage(g, value);
  }
}

}  // namespace qv
