#include <utility>

#include "network/net_session.hpp"

namespace qv {

// Until the network thread lands, a session reports that it cannot start,
// the way a session whose run time cannot be built does.
NetSession start_network(bool is_host, std::string player_id) {
  auto [ctx, crx] = sync_queue_new<NetCommand>();
  auto [etx, erx] = sync_queue_new<NetEvent>();
  (void)etx.send(ev::Status{"Tidak dapat memulai jaringan P2P: belum tersedia"});
  (void)etx.send(ev::Closed{});
  return NetSession{std::move(ctx), std::move(erx), std::move(player_id), is_host};
}

NetSession start_creator_session(const std::string& player_id, const std::string& nickname,
                                 std::uint8_t map_id) {
  NetSession s = start_network(false, player_id);
  (void)s.commands.send(cmd::CreateOffer{player_id, nickname, map_id});
  return s;
}

}  // namespace qv
