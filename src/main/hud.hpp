// The pieces of the match frame that live in their own files. The match
// frame (match.cpp) calls them in its fixed order.
#pragma once

#include "main/game_state.hpp"
#include "platform/json.hpp"
#include "platform/types.hpp"

namespace qv {

// Figures of the other players, in the current 3D camera (online).
void draw_remote_players(const GameState& g);
// The weapon look and its muzzle flash in front of the match camera; look 2
// rewrites the weapon mesh's positions from its base positions.
void draw_view_model(GameState& g, const Camera3dParams& camera);
// The HUD, in the screen camera.
void draw_hud(const GameState& g);
// The list of players in the room, right below the HUD (online).
void draw_player_list(const GameState& g);

// The chat line while it is open: typed characters, Backspace, Enter, Esc.
void chat_line_keys(GameState& g);
// T tapped while online opens the chat line; true when it did.
bool chat_try_open(GameState& g);
// The chat panel (online).
void draw_chat_panel(const GameState& g);
// Sends a "player_state" message every 0.1 s while online.
void player_state_timer(GameState& g, float dt);
// Applies one received game message to the state.
void apply_game_message(GameState& g, const JsonValue& value);

}  // namespace qv
