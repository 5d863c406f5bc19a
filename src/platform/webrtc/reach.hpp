// How a connection reaches the far side through home routers, and when its
// gathering is really complete (reach.cpp).
#pragma once

#include <memory>

#include "platform/webrtc/state.hpp"

namespace qv::detail {

// Connects to the ICE agent's own reports of its candidates and of the end
// of gathering; they decide, with webrtcbin's report, when gathering is
// complete (RtcPeerState::check_gathered).
void watch_agent(const std::shared_ptr<RtcPeerState>& peer);

// Once both descriptions are applied: starts the wait for the far side and
// keeps the routers' mappings towards it open until the connection is up
// or the wait is over.
void begin_reaching(const std::shared_ptr<RtcPeerState>& peer);

}  // namespace qv::detail
