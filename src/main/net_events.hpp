#pragma once

#include "main/game_state.hpp"

namespace qv {

// Takes every event waiting on the session's queue into pending_events.
void drain_net_events(GameState& g);
// Handles one event; later events see its effects. `now` is the game's clock
// (seconds since start), when a message is heard.
void handle_net_event(GameState& g, NetEvent& event, double now);
// Takes off the list and out of the arena every remote player heard from
// REMOTE_PLAYER_SILENCE or longer ago, as its PeerDisconnected would; a later
// state brings it back. Once a frame, after the frame's events.
void forget_silent_players(GameState& g, double now);

}  // namespace qv
