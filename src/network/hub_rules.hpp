// What a hub checks in an offer's description before applying it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Why a guest's description cannot carry the game, or nothing when it can.
// A guest that claims to take no message as large as the game's own would
// have every send to it refused: it hears nothing and is never let go. 0
// means no limit at all; no line at all means the default of 64 KiB.
std::optional<std::string> offer_fault(std::string_view sdp);

}  // namespace qv
