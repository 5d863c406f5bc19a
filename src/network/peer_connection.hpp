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

asio::awaitable<Result<std::string>> create_guest_offer(std::string peer_key, std::string player_id,
                                                        std::string nickname, std::uint8_t map_id,
                                                        const PeerSetup& setup,
                                                        PeerConnectionMap& peers);

}  // namespace qv
