// The game messages players exchange once a room is connected, one JSON object
// per data-channel message, named by its "type" member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace qv {

// {"type":"player_state","player":{"id","name","x","y","z","yaw","pitch","health","score"}}
JsonValue player_state_message(std::string id, std::string name, float x, float y, float z,
                               float yaw, float pitch, std::uint32_t health, std::uint32_t score);
// {"type":"damage","playerId","attackerId","damage","score"}
JsonValue damage_message(std::string victim_id, std::string attacker_id, std::uint32_t damage,
                         std::uint32_t score);
// {"type":"chat","username","text"}
JsonValue chat_message(std::string username, std::string text);

// Any number under the key, rounded to 32 bits; none for a missing member,
// a non-number or a value that is no object.
std::optional<float> message_field_f32(const JsonValue& value, std::string_view key);
// A non-negative integer under the key, capped at 4294967295; none for
// negatives and for numbers with a fraction or exponent (34.0 included).
std::optional<std::uint32_t> message_field_u32(const JsonValue& value, std::string_view key);
// The text under the key; none for a missing member or a non-string.
std::optional<std::string_view> message_field_str(const JsonValue& value, std::string_view key);

}  // namespace qv
