#include "network/session_start.hpp"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "network/command_loop.hpp"
#include "network/room_connection.hpp"
#include "platform/fatal.hpp"
#include "platform/runtime.hpp"
#include "platform/webrtc.hpp"
#include "platform/webrtc/stun_lookup.hpp"

namespace qv {

void network_thread_main(NetworkThreadArgs args) {
  std::optional<std::string> failure;
  try {
    // The first connection needs the STUN server's address: look it up
    // while the run time and the WebRTC layer start. A factory given by a
    // test makes connections of its own and needs none.
    if (!args.options.factory) rtc_prepare_ice_servers(peer_configuration(), args.options.rtc);
    auto built = args.options.make_runtime ? args.options.make_runtime() : rt_new_single_thread();
    if (!built) {
      failure = "Tidak dapat memulai jaringan P2P: " + built.error();
    } else {
      std::unique_ptr<Runtime> rt = std::move(built).value();
      rt_run_until_complete(*rt, run_network_loop(args.events, args.commands, args.is_host,
                                                  args.player_id, args.options));
      // Dropping the run time cancels whatever is still pending on it.
      rt.reset();
    }
  } catch (...) {
    // A failure in the loop ends this session's thread, never the program;
    // nothing reports it.
    return;
  }
  if (failure) {
    send_event(args.events, ev::Status{std::move(*failure)});
    send_event(args.events, ev::Closed{});
  }
}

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

NetSession start_creator_session(const std::string& player_id, const std::string& nickname,
                                 std::uint8_t map_id) {
  NetSession session = start_network(false, player_id);
  (void)rt_queue_send(session.commands, NetCommand{cmd::CreateOffer{player_id, nickname, map_id}});
  return session;
}

bool wait_for_session_closes() { return rtc_wait_for_closes(RTC_EXIT_LIMIT); }

void send_close(NetSession& session) { (void)session.commands.send(cmd::Close{}); }

void send_broadcast(NetSession& session, JsonValue value) {
  (void)session.commands.send(cmd::Broadcast{std::move(value)});
}

}  // namespace qv
