// Starting a session: the queues, the network thread and its body. The game
// sees only net_session.hpp; this unit (session_start.cpp) defines both.
#pragma once

#include <string>

#include "network/channel_map.hpp"
#include "network/net_session.hpp"
#include "network/network_options.hpp"
#include "platform/runtime.hpp"

namespace qv {

// What start_network gives up to the thread; the thread owns it to its end.
struct NetworkThreadArgs {
  EventSender events;
  std::string player_id;
  RtQueueReceiver<NetCommand> commands;
  bool is_host = false;
  NetworkOptions options;
};

void network_thread_main(NetworkThreadArgs args);

// start_network with options other than the game's defaults.
NetSession start_network_with(bool is_host, std::string player_id, NetworkOptions options);

}  // namespace qv
