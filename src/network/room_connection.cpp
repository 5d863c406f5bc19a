#include "network/peer_connection.hpp"

#include <utility>

#include "network/connection_code.hpp"
#include "platform/runtime.hpp"

namespace qv {

namespace {

using namespace std::chrono_literals;

asio::awaitable<void> wait_for_signal(RtcGatheringSignal signal) { co_await signal.wait(); }

// The connection's state comes from WebRTC's own threads; looking often
// enough is simpler than one more handler, and costs nothing next to ICE.
constexpr auto WATCH_POLL = 50ms;

asio::awaitable<void> watch(std::weak_ptr<RTCPeerConnection> weak,
                            std::chrono::steady_clock::time_point deadline, EventSender events,
                            bool is_host) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // First a wait: the watch starts inside the command that set it, whose
    // own events go first.
    timer.expires_after(WATCH_POLL);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    std::string reason;
    {
      auto connection = weak.lock();
      if (!connection) co_return;
      auto state = connection->connection_state();
      if (state == RTCPeerConnectionState::Connected || state == RTCPeerConnectionState::Closed)
        co_return;
      if (state == RTCPeerConnectionState::Failed) {
        reason = connection->ice_connection_state() == RTCIceConnectionState::Failed
                     ? "ICE failed"
                     : "DTLS failed";
      } else if (std::chrono::steady_clock::now() >= deadline) {
        reason = "timed out";
      }
    }
    if (!reason.empty()) {
      send_event(events, ev::Status{connection_failed_text(is_host, reason)});
      if (auto connection = weak.lock()) (void)co_await connection->close();
      co_return;
    }
  }
}

}  // namespace

std::string connection_failed_text(bool is_host, std::string_view reason) {
  std::string r(reason);
  if (is_host)
    return "Koneksi langsung dengan tamu gagal (" + r +
           "). Minta kode room baru atau coba jaringan lain.";
  return "Koneksi langsung ke host gagal (" + r + "). Tekan COBA LAGI atau coba jaringan lain.";
}

void watch_until_connected(asio::any_io_executor executor,
                           const std::shared_ptr<RTCPeerConnection>& connection,
                           std::chrono::steady_clock::duration limit, EventSender events,
                           bool is_host) {
  asio::co_spawn(
      executor,
      watch(connection, std::chrono::steady_clock::now() + limit, std::move(events), is_host),
      asio::detached);
}

RTCConfiguration peer_configuration() {
  RTCConfiguration config;
  config.ice_servers.push_back(RTCIceServer{{std::string(STUN_SERVER_URL)}});
  return config;
}

asio::awaitable<Result<std::shared_ptr<RTCPeerConnection>>> create_peer_connection(
    const PeerSetup& setup, std::string peer_key, std::string display_name, bool is_host) {
  auto executor = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  auto made = co_await setup.factory.new_peer_connection(peer_configuration(), io);
  if (!made) co_return make_err(with_rtc_error("Gagal membuat koneksi WebRTC: ", made.error()));
  std::shared_ptr<RTCPeerConnection> connection = std::move(made).value();
  // Registered before any description is applied, so no channel is missed.
  connection->set_ondatachannel(on_data_channel_handler(
      setup.events, std::move(peer_key), std::move(display_name), setup.channels, is_host));
  co_return connection;
}

asio::awaitable<GatherOutcome> gathering_wait(const RtcGatheringSignal& signal,
                                              std::chrono::steady_clock::duration limit) {
  // The task gets its own copy of the signal: on elapsed it is left behind.
  auto waited = co_await rt_wait_with_timeout(wait_for_signal(signal), limit);
  if (std::holds_alternative<Unit>(waited) || signal.fired()) co_return GatherOutcome::Done;
  co_return GatherOutcome::Elapsed;
}

asio::awaitable<Result<RTCSessionDescription>> apply_local_description(
    RTCPeerConnection& connection, RTCSessionDescription description, const PeerSetup& setup,
    std::string_view word) {
  std::string capitalised(word);
  if (!capitalised.empty()) capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
  RtcGatheringSignal gathered = connection.gathering_complete_signal();
  auto applied = co_await connection.set_local_description(std::move(description));
  if (!applied) {
    co_return make_err(
        with_rtc_error("Gagal menyiapkan " + std::string(word) + " WebRTC: ", applied.error()));
  }
  if (co_await gathering_wait(gathered, setup.gather_timeout) == GatherOutcome::Elapsed)
    co_return make_err("Waktu pengumpulan kandidat ICE habis.");
  auto local = connection.local_description();
  if (!local) co_return make_err(capitalised + " WebRTC lokal tidak tersedia.");
  co_return std::move(*local);
}

asio::awaitable<Result<std::string>> create_guest_offer(std::string peer_key, std::string player_id,
                                                        std::string nickname, std::uint8_t map_id,
                                                        const PeerSetup& setup,
                                                        PeerConnectionMap& peers) {
  if (peers.contains(peer_key)) co_return make_err("Peer tersebut sudah memiliki koneksi.");

  auto made =
      co_await create_peer_connection(setup, peer_key, std::string(HOST_DISPLAY_NAME), false);
  if (!made) co_return make_err(made.error());
  std::shared_ptr<RTCPeerConnection> connection = std::move(made).value();

  auto channel = connection->create_data_channel(GUEST_CHANNEL_LABEL);
  if (!channel) co_return make_err(with_rtc_error("Gagal membuat kanal P2P: ", channel.error()));
  attach_channel_handlers(std::move(channel).value(), peer_key, std::string(HOST_DISPLAY_NAME),
                          false, setup.channels, setup.events);

  auto offer = co_await connection->create_offer();
  if (!offer) co_return make_err(with_rtc_error("Gagal membuat offer WebRTC: ", offer.error()));

  auto local =
      co_await apply_local_description(*connection, std::move(offer).value(), setup, "offer");
  if (!local) co_return make_err(local.error());

  peers[peer_key] = std::move(connection);

  ManualSignalCode code;
  code.version = CODE_VERSION;
  code.kind = "offer";
  code.peer_id = std::move(player_id);
  code.name = std::move(nickname);
  code.map_id = map_id;
  code.description = std::move(local).value();
  co_return encode_connection_code(std::move(code));
}

}  // namespace qv
