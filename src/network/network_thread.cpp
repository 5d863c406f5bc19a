#include "network/network_thread.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "network/command_loop.hpp"
#include "network/peer_connection.hpp"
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

}  // namespace qv
