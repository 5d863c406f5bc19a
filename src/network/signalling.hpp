// Signalling: how a connection's description becomes the connection code a
// player passes on by hand, and how a pasted code is taken in. The guest
// makes the offer, the hub answers it, the guest takes in the answer.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "network/connection_code.hpp"
#include "network/room_connection.hpp"
#include "platform/result.hpp"
#include "platform/webrtc.hpp"

namespace qv {

// The code record either side writes: `kind` is "offer" or "answer".
ManualSignalCode make_signal_code(std::string_view kind, std::string peer_id, std::string name,
                                  std::uint8_t map_id, RTCSessionDescription description);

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

// The guest's room code: an offer under its player id, nickname and map.
asio::awaitable<Result<std::string>> create_guest_offer(std::string peer_key, std::string player_id,
                                                        std::string nickname, std::uint8_t map_id,
                                                        const PeerSetup& setup,
                                                        PeerConnectionMap& peers);

// The hub's answer to an offer code: the answer code, with MapSelected sent.
// An offer under the hub's own id is refused like one already in the room.
asio::awaitable<Result<std::string>> accept_offer(const std::string& code,
                                                  const std::string& own_peer_id,
                                                  const PeerSetup& setup, PeerConnectionMap& peers);
// The guest's intake of the hub's answer code: the answer's map id.
asio::awaitable<Result<std::uint8_t>> accept_answer(const std::string& code,
                                                    const std::string& own_peer_id,
                                                    const PeerSetup& setup,
                                                    PeerConnectionMap& peers);

}  // namespace qv
