/*
 * Turns a peer connection's local description into a connection code and takes pasted codes in.
 * create_guest_offer makes the guest's connection, data channel and offer, waits for ICE gathering
 * and encodes the gathered offer. accept_offer decodes and checks an offer, applies it, builds and
 * gathers an answer, encodes it and sends MapSelected. It then starts a watch bounded by
 * answer_wait. accept_answer applies the hub's answer to the connection filed under HOST_PEER_KEY
 * and watches it for connect_limit. The two functions that create connections file them in the map
 * only after the local description is ready.
 */
#include "network/signalling.hpp"

#include <utility>
#include <variant>

#include "network/channel_handlers.hpp"
#include "network/hub_rules.hpp"
#include "platform/runtime.hpp"

// GCC 12 inlines asio's frame allocator and then mistakes its recycled
// blocks for a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qv {

namespace {

// Takes the signal by value, so that the coroutine given to rt_wait_with_timeout owns its own
// copy.
asio::awaitable<void> wait_for_signal(RtcGatheringSignal signal) { co_await signal.wait(); }

}  // namespace

ManualSignalCode make_signal_code(std::string_view kind, std::string peer_id, std::string name,
                                  std::uint8_t map_id, RTCSessionDescription description) {
  ManualSignalCode code;
  code.version = CODE_VERSION;
  code.kind = std::string(kind);
  code.peer_id = std::move(peer_id);
  code.name = std::move(name);
  code.map_id = map_id;
  code.description = std::move(description);
  return code;
}

asio::awaitable<GatherOutcome> gathering_wait(const RtcGatheringSignal& signal,
                                              std::chrono::steady_clock::duration limit) {
  // The task gets its own copy of the signal: on elapsed it is left behind.
  auto waited = co_await rt_wait_with_timeout(wait_for_signal(signal), limit);
  // Unit means the wait finished. fired() also catches a signal that fired while the timeout won
  // the race.
  if (std::holds_alternative<Unit>(waited) || signal.fired()) co_return GatherOutcome::Done;
  co_return GatherOutcome::Elapsed;
}

asio::awaitable<Result<RTCSessionDescription>> apply_local_description(
    RTCPeerConnection& connection, RTCSessionDescription description, const PeerSetup& setup,
    std::string_view word) {
  std::string capitalised(word);
  // Capitalises the first letter by ASCII arithmetic, which assumes it is lowercase: "offer" gives
  // "Offer".
  if (!capitalised.empty()) capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
  // Taken before the description is applied, because applying it starts ICE gathering.
  RtcGatheringSignal gathered = connection.gathering_complete_signal();
  auto applied = co_await connection.set_local_description(std::move(description));
  if (!applied) {
    co_return make_err(
        with_rtc_error("Gagal menyiapkan " + std::string(word) + " WebRTC: ", applied.error()));
  }
  // The description is read back only after gathering, because the code carries candidates only
  // inside it.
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
  // A duplicate key is refused before any connection is made.
  if (peers.contains(peer_key)) co_return make_err("Peer tersebut sudah memiliki koneksi.");

  auto made =
      co_await create_peer_connection(setup, peer_key, std::string(HOST_DISPLAY_NAME), false);
  if (!made) co_return make_err(made.error());
  std::shared_ptr<RTCPeerConnection> connection = std::move(made).value();

  // The guest creates the data channel; the hub receives it through the handler registered in
  // create_peer_connection.
  auto channel = connection->create_data_channel(GUEST_CHANNEL_LABEL);
  if (!channel) co_return make_err(with_rtc_error("Gagal membuat kanal P2P: ", channel.error()));
  attach_channel_handlers(std::move(channel).value(), peer_key, std::string(HOST_DISPLAY_NAME),
                          false, setup.channels, setup.events);

  auto offer = co_await connection->create_offer();
  if (!offer) co_return make_err(with_rtc_error("Gagal membuat offer WebRTC: ", offer.error()));

  auto local =
      co_await apply_local_description(*connection, std::move(offer).value(), setup, "offer");
  if (!local) co_return make_err(local.error());

  // Filed only once every step has succeeded. Any earlier return drops the only handle.
  peers[peer_key] = std::move(connection);

  co_return encode_connection_code(make_signal_code(
      "offer", std::move(player_id), std::move(nickname), map_id, std::move(local).value()));
}

asio::awaitable<Result<std::string>> accept_offer(const std::string& code,
                                                  const std::string& own_peer_id,
                                                  const PeerSetup& setup,
                                                  PeerConnectionMap& peers) {
  auto decoded = decode_connection_code(code);
  if (!decoded) co_return make_err(decoded.error());
  ManualSignalCode offer = std::move(decoded).value();
  // The code must be an offer and must name both a peer id and a display name.
  if (offer.kind != "offer" || offer.peer_id.empty() || offer.name.empty())
    co_return make_err("Kode ini bukan offer P2P yang valid.");
  // A guest under the hub's own id would pass the hub's identity check as the
  // hub itself.
  if (peers.contains(offer.peer_id) || offer.peer_id == own_peer_id)
    co_return make_err("Peer dari kode ini sudah terhubung.");

  // The channel handler is registered under the offer's own id and name, on the hub side.
  auto made = co_await create_peer_connection(setup, offer.peer_id, offer.name, true);
  if (!made) co_return make_err(made.error());
  // Until it is filed below, a failure just drops this handle: no close.
  std::shared_ptr<RTCPeerConnection> connection = std::move(made).value();

  // The SDP is checked before it is applied, so that an unacceptable offer gets a specific reason.
  if (auto fault = offer_fault(offer.description.sdp))
    co_return make_err("Offer P2P tidak dapat diterima: " + *fault);
  auto remote = co_await connection->set_remote_description(offer.description);
  if (!remote)
    co_return make_err(with_rtc_error("Offer P2P tidak dapat diterima: ", remote.error()));
  auto answer = co_await connection->create_answer();
  if (!answer) co_return make_err(with_rtc_error("Gagal membuat answer WebRTC: ", answer.error()));

  auto local =
      co_await apply_local_description(*connection, std::move(answer).value(), setup, "answer");
  if (!local) co_return make_err(local.error());

  // Copied rather than moved, because the watch below still needs the handle.
  peers[offer.peer_id] = connection;

  auto encoded = encode_connection_code(make_signal_code("answer", offer.peer_id, offer.name,
                                                         offer.map_id, std::move(local).value()));
  if (!encoded) co_return make_err(encoded.error());
  // MapSelected is sent only once the answer code exists, so the hub's map follows the guest's
  // code.
  send_event(setup.events, ev::MapSelected{offer.map_id});
  // Its guest may paste the answer minutes from now.
  watch_until_connected(co_await asio::this_coro::executor, connection, setup.answer_wait,
                        setup.events, true);
  co_return std::move(encoded).value();
}

asio::awaitable<Result<std::uint8_t>> accept_answer(const std::string& code,
                                                    const std::string& own_peer_id,
                                                    const PeerSetup& setup,
                                                    PeerConnectionMap& peers) {
  auto decoded = decode_connection_code(code);
  if (!decoded) co_return make_err(decoded.error());
  ManualSignalCode answer = std::move(decoded).value();
  // The answer must name this session's own id, which the offer carried to the hub.
  if (answer.kind != "answer" || answer.peer_id != own_peer_id)
    co_return make_err("Answer tidak cocok dengan offer sesi ini.");
  // The guest's offer must already be filed under HOST_PEER_KEY; otherwise there is nothing to
  // apply the answer to.
  auto host = peers.find(std::string(HOST_PEER_KEY));
  if (host == peers.end()) co_return make_err("Buat offer sebelum memasukkan answer.");
  // The handle is held across the wait: the map is ours, but keep it plain.
  std::shared_ptr<RTCPeerConnection> connection = host->second;
  auto applied = co_await connection->set_remote_description(std::move(answer.description));
  if (!applied)
    co_return make_err(with_rtc_error("Answer P2P tidak dapat diterima: ", applied.error()));
  // Uses connect_limit, which is shorter than the hub's wait because the answer is already pasted.
  watch_until_connected(co_await asio::this_coro::executor, connection, setup.connect_limit,
                        setup.events, false);
  co_return answer.map_id;
}

}  // namespace qv
