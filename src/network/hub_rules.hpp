// What a hub refuses from a guest, and why: a description the game's
// messages cannot cross, and a message under another player's name. The
// other refusals sit where they are applied: a full room in command_loop.cpp;
// a code that is no offer, or whose guest is in already, in signalling.cpp; a
// channel past the first and an oversized or broken message in
// channel_handlers.cpp; a flood or a link too slow in relay.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace qv {

// Why a guest's description cannot carry the game, or nothing when it can.
// A guest that claims to take no message as large as the game's own would
// have every send to it refused: it hears nothing and is never let go. 0
// means no limit at all; no line at all means the default of 64 KiB.
std::optional<std::string> offer_fault(std::string_view sdp);

// Whether a message names a player other than the one on its channel: a
// state under another id or name, a hit under any attacker but the
// channel's own, or a chat line under any name but the channel's own. Only the hub can tell, since
// it alone knows who is on each channel.
bool speaks_for_another_player(const JsonValue& value, std::string_view peer_key,
                               std::string_view display_name);

}  // namespace qv
