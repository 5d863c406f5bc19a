// The single top-level task of a network session: it serves the game's
// commands strictly one at a time and owns every peer connection.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "network/net_session.hpp"
#include "network/network_options.hpp"
#include "network/peer_connection.hpp"
#include "network/room_limits.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace qv {

// What a session's connections are made with: the game's waits, unless a
// test shortened them in `options`.
PeerSetup session_peer_setup(RtcFactory& factory, EventSender events,
                             const NetworkOptions& options);

asio::awaitable<void> run_network_loop(EventSender& events, RtQueueReceiver<NetCommand>& commands,
                                       bool is_host, const std::string& own_peer_id,
                                       const NetworkOptions& options = {});

// The hub's answer to an offer code: the answer code, with MapSelected sent.
// An offer under the hub's own id is refused like one already in the room.
asio::awaitable<Result<std::string>> accept_offer(const std::string& code,
                                                  const std::string& own_peer_id,
                                                  const PeerSetup& setup, PeerConnectionMap& peers);
// The guest's intake of the hub's answer code: the answer's map id.
asio::awaitable<Result<std::uint8_t>> accept_answer(const std::string& code,
                                                    const std::string& own_peer_id,
                                                    const PeerSetup& setup,
                                                    PeerConnectionMap& peers);

}  // namespace qv
