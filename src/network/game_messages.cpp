/*
 * Builds the three game messages as JSON objects tagged by a "type" member, and reads typed fields
 * back out of received ones. The builders move their strings into the object. The readers look a
 * key up with json_object_get, convert the member, and return nothing when it is absent or of the
 * wrong kind.
 */
#include "network/game_messages.hpp"

#include <cmath>
#include <limits>

namespace qv {

JsonValue player_state_message(std::string id, std::string name, float x, float y, float z,
                               float yaw, float pitch, std::uint32_t health, std::uint32_t score) {
  JsonValue player = json_object_new();
  json_object_insert(player, "id", json_string(std::move(id)));
  json_object_insert(player, "name", json_string(std::move(name)));
  // Widened exactly: 1.7f goes out as 1.7000000476837158.
  json_object_insert(player, "x", json_number(static_cast<double>(x)));
  json_object_insert(player, "y", json_number(static_cast<double>(y)));
  json_object_insert(player, "z", json_number(static_cast<double>(z)));
  json_object_insert(player, "yaw", json_number(static_cast<double>(yaw)));
  json_object_insert(player, "pitch", json_number(static_cast<double>(pitch)));
  // Health and score go in as numbers unchanged; every uint32 value, up to 4294967295, is exact in
  // a double.
  json_object_insert(player, "health", json_number(health));
  json_object_insert(player, "score", json_number(score));
  JsonValue message = json_object_new();
  json_object_insert(message, "type", json_string("player_state"));
  json_object_insert(message, "player", std::move(player));
  return message;
}

JsonValue damage_message(std::string victim_id, std::string attacker_id, std::uint32_t damage,
                         std::uint32_t score) {
  JsonValue message = json_object_new();
  json_object_insert(message, "type", json_string("damage"));
  json_object_insert(message, "playerId", json_string(std::move(victim_id)));
  json_object_insert(message, "attackerId", json_string(std::move(attacker_id)));
  json_object_insert(message, "damage", json_number(damage));
  json_object_insert(message, "score", json_number(score));
  return message;
}

JsonValue chat_message(std::string username, std::string text) {
  JsonValue message = json_object_new();
  json_object_insert(message, "type", json_string("chat"));
  json_object_insert(message, "username", json_string(std::move(username)));
  json_object_insert(message, "text", json_string(std::move(text)));
  return message;
}

std::optional<float> message_field_f32(const JsonValue& value, std::string_view key) {
  const JsonValue* member = json_object_get(value, key);
  if (member == nullptr) return std::nullopt;
  const auto d = json_as_f64(*member);
  if (!d) return std::nullopt;
  // Beyond the float range the conversion is not defined in C++; round as the
  // hardware would (to the largest float, or to infinity past half an ulp).
  constexpr double max = std::numeric_limits<float>::max();
  // The largest float is (2 - 2^-23) * 2^127, and the gap from it to the next power of two is
  // 2^104, so 2^103 is the rounding midpoint. For example, max + 2^102 gives max, while max +
  // 2^103 gives infinity.
  constexpr double half_ulp = 0x1p103;
  if (std::fabs(*d) > max) {
    const float inf = std::numeric_limits<float>::infinity();
    if (std::fabs(*d) >= max + half_ulp) return *d < 0 ? -inf : inf;
    return static_cast<float>(*d < 0 ? -max : max);
  }
  return static_cast<float>(*d);
}

std::optional<std::uint32_t> message_field_u32(const JsonValue& value, std::string_view key) {
  const JsonValue* member = json_object_get(value, key);
  if (member == nullptr) return std::nullopt;
  const auto u = json_as_u64(*member);
  if (!u) return std::nullopt;
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  // Values above the 32-bit range are clamped rather than wrapped: 5000000000 yields 4294967295,
  // not 705032704.
  return static_cast<std::uint32_t>(*u > max ? max : *u);
}

std::optional<std::string_view> message_field_str(const JsonValue& value, std::string_view key) {
  const JsonValue* member = json_object_get(value, key);
  if (member == nullptr) return std::nullopt;
  // A member that is present but is not a string also yields nothing, through json_as_str.
  return json_as_str(*member);
}

}  // namespace qv
