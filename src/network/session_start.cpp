#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "network/net_session.hpp"
#include "network/network_thread.hpp"
#include "platform/fatal.hpp"
#include "platform/runtime.hpp"
#include "platform/webrtc.hpp"

namespace qv {

NetSession start_network_with(bool is_host, std::string player_id, NetworkOptions options) {
  auto [command_tx, command_rx] = rt_queue_new<NetCommand>();
  auto [event_tx, event_rx] = sync_queue_new<NetEvent>();
  NetworkThreadArgs args{std::move(event_tx), player_id, std::move(command_rx), is_host,
                         std::move(options)};
  try {
    // Detached: nothing ever joins it or asks for its result.
    std::thread(network_thread_main, std::move(args)).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("Gagal memulai thread jaringan: ") + e.what());
  }
  return NetSession{std::move(command_tx), std::move(event_rx), std::move(player_id), is_host};
}

NetSession start_network(bool is_host, std::string player_id) {
  return start_network_with(is_host, std::move(player_id), NetworkOptions{});
}

bool wait_for_session_closes() { return rtc_wait_for_closes(RTC_EXIT_LIMIT); }

NetSession start_creator_session(const std::string& player_id, const std::string& nickname,
                                 std::uint8_t map_id) {
  NetSession session = start_network(false, player_id);
  (void)rt_queue_send(session.commands, NetCommand{cmd::CreateOffer{player_id, nickname, map_id}});
  return session;
}

}  // namespace qv
