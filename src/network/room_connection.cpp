/*
 * Builds a session's WebRTC peer connections and watches each new one until it connects.
 * session_peer_setup bundles the factory, a fresh channel map, the event sender and the waits.
 * create_peer_connection uses that bundle to make a connection with the single STUN server and
 * registers its data-channel handler. watch_until_connected starts a detached coroutine that
 * checks the state every WATCH_POLL. A connection that fails or misses its deadline is reported as
 * one Status and closed. The watch holds only a weak reference, so releasing the connection
 * elsewhere ends it.
 */
#include "network/room_connection.hpp"

#include <utility>

#include "network/channel_handlers.hpp"
#include "network/network_options.hpp"
#include "platform/runtime.hpp"

namespace qv {

namespace {

using namespace std::chrono_literals;

// The connection's state comes from WebRTC's own threads; looking often
// enough is simpler than one more handler, and costs nothing next to ICE.
constexpr auto WATCH_POLL = 50ms;

// Takes a weak_ptr so that the watch never keeps a connection alive on its own.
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
    // A wait that ends in error, such as a cancelled timer, ends the watch without any Status.
    if (ec) co_return;
    std::string reason;
    {
      // Locked inside a block so that the strong reference is dropped before the next wait.
      auto connection = weak.lock();
      if (!connection) co_return;
      auto state = connection->connection_state();
      if (state == RTCPeerConnectionState::Connected || state == RTCPeerConnectionState::Closed)
        co_return;
      // The whole connection failed: if ICE failed too, that is named as the cause; otherwise the
      // failure is put on DTLS.
      if (state == RTCPeerConnectionState::Failed) {
        reason = connection->ice_connection_state() == RTCIceConnectionState::Failed
                     ? "ICE failed"
                     : "DTLS failed";
      } else if (std::chrono::steady_clock::now() >= deadline) {
        reason = "timed out";
      }
    }
    // An empty reason means the connection is still connecting, and the loop polls again.
    if (!reason.empty()) {
      send_event(events, ev::Status{connection_failed_text(is_host, reason)});
      // Locked again because the connection may have been released while the event was sent; the
      // result of close is ignored.
      if (auto connection = weak.lock()) (void)co_await connection->close();
      co_return;
    }
  }
}

}  // namespace

// For example, is_host true with reason "timed out" gives the host's text with "(timed out)"
// inside it.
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
  // Detached: nothing awaits the watch, so it ends only through its own co_return paths.
  asio::co_spawn(
      executor,
      watch(connection, std::chrono::steady_clock::now() + limit, std::move(events), is_host),
      asio::detached);
}

PeerSetup session_peer_setup(RtcFactory& factory, EventSender events,
                             const NetworkOptions& options) {
  // The answer and connect waits fall back to the game's constants when the options leave them
  // unset. gather_timeout is copied from the options as it is.
  return PeerSetup{factory,
                   channel_map_new(),
                   std::move(events),
                   options.gather_timeout,
                   options.answer_wait.value_or(ANSWER_WAIT),
                   options.connect_limit.value_or(CONNECT_LIMIT)};
}

RTCConfiguration peer_configuration() {
  RTCConfiguration config;
  config.ice_servers.push_back(RTCIceServer{{std::string(STUN_SERVER_URL)}});
  return config;
}

asio::awaitable<Result<std::shared_ptr<RTCPeerConnection>>> create_peer_connection(
    const PeerSetup& setup, std::string peer_key, std::string display_name, bool is_host) {
  auto executor = co_await asio::this_coro::executor;
  // Assumes the coroutine's executor belongs to an io_context, because the factory takes one.
  auto& io = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  auto made = co_await setup.factory.new_peer_connection(peer_configuration(), io);
  if (!made) co_return make_err(with_rtc_error("Gagal membuat koneksi WebRTC: ", made.error()));
  std::shared_ptr<RTCPeerConnection> connection = std::move(made).value();
  // Registered before any description is applied, so no channel is missed.
  connection->set_ondatachannel(on_data_channel_handler(
      setup.events, std::move(peer_key), std::move(display_name), setup.channels, is_host));
  co_return connection;
}

}  // namespace qv
