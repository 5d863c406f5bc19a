// The session description as the connection code and the WebRTC layer both
// carry it. Kept apart so the code reader does not pull in the run time.
#pragma once

// The game reaches WebRTC only through the network layer.
#ifdef QV_NO_WEBRTC_HEADERS
#error "WebRTC headers are the network layer's; the game uses network/net_session.hpp"
#endif

#include <cstdint>
#include <string>

namespace qv {

// "Unspecified" stands for a description without a type; we never write one.
enum class RTCSdpType : std::uint8_t { Unspecified, Offer, Pranswer, Answer, Rollback };

struct RTCSessionDescription {
  RTCSdpType type = RTCSdpType::Unspecified;
  std::string sdp;
  friend bool operator==(const RTCSessionDescription&, const RTCSessionDescription&) = default;
};

}  // namespace qv
