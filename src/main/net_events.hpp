#pragma once

#include "main/game_state.hpp"

namespace qv {

// Takes every event waiting on the session's queue into pending_events.
void drain_net_events(GameState& g);
// Handles one event; later events see its effects.
void handle_net_event(GameState& g, NetEvent& event);

}  // namespace qv
