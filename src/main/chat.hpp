// The room chat: its line, its panel and its log of the newest lines.
#pragma once

#include <string>

#include "main/game_state.hpp"
#include "platform/json.hpp"

namespace qv {

inline constexpr std::size_t CHAT_LOG_LINES = 6;
// Longest chat line, in characters (code points).
inline constexpr std::size_t CHAT_MAX_CHARS = 280;

// Appends the line and drops the oldest lines beyond the newest six.
void push_chat_line(ChatLog& log, std::string line);

// The chat line while it is open: typed characters, Backspace, Enter, Esc.
void chat_line_keys(GameState& g);
// T tapped while online opens the chat line; true when it did.
bool chat_try_open(GameState& g);
// The chat panel (online).
void draw_chat_panel(const GameState& g);
// A "chat" message heard from the room: its line goes to the log.
void apply_chat(GameState& g, const JsonValue& value);

}  // namespace qv
