// Connection-code records as the tests write them by hand: the fields a code
// carries, and its text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "network/connection_code.hpp"
#include "network/signalling.hpp"

namespace qv::test {

inline ManualSignalCode signal_code(std::string kind, std::string peer_id, std::string name,
                                    std::uint8_t map_id, RTCSessionDescription description) {
  return make_signal_code(kind, std::move(peer_id), std::move(name), map_id,
                          std::move(description));
}

// The description's type follows the kind: an offer's or an answer's.
inline ManualSignalCode signal_code(const std::string& kind, std::string peer_id, std::string name,
                                    std::uint8_t map_id, std::string sdp) {
  const RTCSdpType type = kind == "offer" ? RTCSdpType::Offer : RTCSdpType::Answer;
  return signal_code(kind, std::move(peer_id), std::move(name), map_id, {type, std::move(sdp)});
}

}  // namespace qv::test
