// The single top-level task of a network session: it serves the game's
// commands strictly one at a time and owns every peer connection.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <string>

#include "network/net_session.hpp"
#include "network/network_options.hpp"
#include "network/room_connection.hpp"
#include "network/room_limits.hpp"
#include "platform/runtime.hpp"

namespace qv {

asio::awaitable<void> run_network_loop(EventSender& events, RtQueueReceiver<NetCommand>& commands,
                                       bool is_host, const std::string& own_peer_id,
                                       const NetworkOptions& options = {});

}  // namespace qv
