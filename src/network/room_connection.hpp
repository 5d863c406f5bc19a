// The session's WebRTC peer connections and the guest's offer code.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "network/channel_handlers.hpp"
#include "platform/result.hpp"
#include "platform/webrtc.hpp"

namespace qv {

// The one ICE server of every connection.
inline constexpr std::string_view STUN_SERVER_URL = "stun:stun.l.google.com:19302";
inline constexpr std::chrono::seconds ICE_GATHER_TIMEOUT{15};
// How long a hub's answer waits for its guest to paste it and connect: the
// answer often goes through a chat app and a human.
inline constexpr std::chrono::minutes ANSWER_WAIT{3};
// How long a guest waits for the connection once the answer is pasted.
inline constexpr std::chrono::seconds CONNECT_LIMIT{12};
// How a guest files and names its hub.
inline constexpr std::string_view HOST_PEER_KEY = "host";
inline constexpr std::string_view HOST_DISPLAY_NAME = "Host";

// Owned by the command loop alone; no lock.
using PeerConnectionMap = std::unordered_map<std::string, std::shared_ptr<RTCPeerConnection>>;

// What the connections of one session are made with.
struct PeerSetup {
  RtcFactory& factory;
  ChannelMap channels;
  EventSender events;
  // Tests shorten it; the game always waits ICE_GATHER_TIMEOUT.
  std::chrono::steady_clock::duration gather_timeout = ICE_GATHER_TIMEOUT;
  // Tests shorten them; the game always waits ANSWER_WAIT and CONNECT_LIMIT.
  std::chrono::steady_clock::duration answer_wait = ANSWER_WAIT;
  std::chrono::steady_clock::duration connect_limit = CONNECT_LIMIT;
};

RTCConfiguration peer_configuration();

asio::awaitable<Result<std::shared_ptr<RTCPeerConnection>>> create_peer_connection(
    const PeerSetup& setup, std::string peer_key, std::string display_name, bool is_host);

enum class GatherOutcome { Done, Elapsed };

// Waits for the signal at most `limit`; a signal that has fired wins over a
// deadline that has passed as well.
asio::awaitable<GatherOutcome> gathering_wait(const RtcGatheringSignal& signal,
                                              std::chrono::steady_clock::duration limit);

// Applies our own offer or answer, waits for ICE gathering and reads the
// description back with every candidate gathered. `word` names it in the
// texts: "offer" or "answer".
asio::awaitable<Result<RTCSessionDescription>> apply_local_description(
    RTCPeerConnection& connection, RTCSessionDescription description, const PeerSetup& setup,
    std::string_view word);

// What the player sees when a connection fails before it ever connected;
// `reason` is the lower-level text.
std::string connection_failed_text(bool is_host, std::string_view reason);

// Watches a connection whose descriptions are both applied until it has
// connected. One that fails first, or has not connected within `limit`, is
// reported as one Status and closed, so nothing of it keeps running. The
// watch ends quietly when the connection is closed or released meanwhile.
void watch_until_connected(asio::any_io_executor executor,
                           const std::shared_ptr<RTCPeerConnection>& connection,
                           std::chrono::steady_clock::duration limit, EventSender events,
                           bool is_host);

asio::awaitable<Result<std::string>> create_guest_offer(std::string peer_key, std::string player_id,
                                                        std::string nickname, std::uint8_t map_id,
                                                        const PeerSetup& setup,
                                                        PeerConnectionMap& peers);

}  // namespace qv
