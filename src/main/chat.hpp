// The room chat's log of the newest lines.
#pragma once

#include <string>

#include "main/game_state.hpp"

namespace qv {

inline constexpr std::size_t CHAT_LOG_LINES = 6;
// Longest chat line, in characters (code points).
inline constexpr std::size_t CHAT_MAX_CHARS = 280;

// Appends the line and drops the oldest lines beyond the newest six.
void push_chat_line(ChatLog& log, std::string line);

}  // namespace qv
