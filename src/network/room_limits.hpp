// The room's limits, read by both the menu and the network side. Free of
// WebRTC, so the game may include it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// Arenas 0 to MAP_COUNT - 1; a code naming another one is refused.
inline constexpr std::uint8_t MAP_COUNT = 4;

// A nickname, in characters: the menu's field, the profile and the code's name.
inline constexpr std::size_t MAX_NAME_CHARS = 16;

// A connection code's base64url text, in bytes: what is made, read or typed.
inline constexpr std::size_t MAX_CODE_CHARS = 24'000;

// The hub and its guests. Guests that left still count until the session ends.
inline constexpr std::size_t MAX_ROOM_PLAYERS = 8;
inline constexpr std::size_t MAX_ROOM_PEERS = MAX_ROOM_PLAYERS - 1;
inline constexpr const char* ROOM_FULL_TEXT = "Room sudah mencapai batas 8 pemain.";

}  // namespace qv
