// A session's WebRTC peer connections: what each is made with, and the watch
// that lets one go when it never connects. Their offers and answers are in
// signalling.hpp.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "network/channel_map.hpp"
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

struct NetworkOptions;

// What a session's connections are made with: the game's waits, unless a
// test shortened them in `options`.
PeerSetup session_peer_setup(RtcFactory& factory, EventSender events,
                             const NetworkOptions& options);

RTCConfiguration peer_configuration();

asio::awaitable<Result<std::shared_ptr<RTCPeerConnection>>> create_peer_connection(
    const PeerSetup& setup, std::string peer_key, std::string display_name, bool is_host);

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

}  // namespace qv
