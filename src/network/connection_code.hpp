// The connection code: the one text two players exchange by hand to connect.
// It carries a ManualSignalCode as compact JSON, written as base64url.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "network/room_limits.hpp"
#include "platform/result.hpp"
#include "platform/webrtc_types.hpp"

namespace qv {

inline constexpr std::uint8_t CODE_VERSION = 1;

struct ManualSignalCode {
  std::uint8_t version = CODE_VERSION;
  std::string kind;     // "offer" or "answer"; the callers check it
  std::string peer_id;  // at most 64 bytes
  std::string name;     // at most 16 characters
  std::uint8_t map_id = 0;
  RTCSessionDescription description;
  friend bool operator==(const ManualSignalCode&, const ManualSignalCode&) = default;
};

std::string_view sdp_type_word(RTCSdpType type);

// The record as one JSON object, members in declaration order.
Result<std::string> json_write_record(const ManualSignalCode& code);
// Strict: keys in any order, unknown members skipped, duplicates refused, or
// the array form of the six fields.
Result<ManualSignalCode> json_read_record(std::string_view bytes);

// Both return ready-to-show texts on failure.
Result<std::string> encode_connection_code(ManualSignalCode code);
Result<ManualSignalCode> decode_connection_code(std::string_view text);

}  // namespace qv
