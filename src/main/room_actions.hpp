// What the menu's buttons and keys do: the name check with the profile save,
// the offline start from the menu, the two room starts, paste, and the
// actions of the creator's and the joiner's room setup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "main/game_state.hpp"
#include "network/room_limits.hpp"

namespace qv {

// How sessions are started; tests swap these to hold the far ends themselves.
struct SessionStarters {
  NetSession (*network)(bool is_host, std::string player_id) = &start_network;
  NetSession (*creator)(const std::string& player_id, const std::string& nickname,
                        std::uint8_t map_id) = &start_creator_session;
};
SessionStarters& session_starters();

// An empty trimmed name sets the "empty nickname" line and returns false;
// otherwise the name becomes the nickname and is saved when a profile path
// is known.
bool accept_nickname(GameState& g, std::string_view trimmed_name);

// The offline start behind F1, Enter and "LATIHAN OFFLINE".
void menu_offline_start(GameState& g, std::string_view trimmed_name);
// "BUAT ROOM": a guest session that makes the room code at once.
void create_room(GameState& g, std::string_view trimmed_name);
// "GABUNG ROOM" in the main menu: a hub session waiting for room codes.
void join_room(GameState& g, std::string_view trimmed_name);

// Ctrl+V into the code field: only the characters a code can hold.
void paste_code(GameState& g);

// Button i of the creator's or the joiner's face (Enter gives 0).
void room_action(GameState& g, RoomRole role, int index);

// Esc during room setup: close the session and go back to the main menu.
void leave_room_setup(GameState& g);

}  // namespace qv
