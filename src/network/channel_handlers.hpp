// The session's open data channels and the handlers of every channel: they
// keep the map, turn channel news into events and, on a hub, relay each
// guest's message to the other guests.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "network/net_session.hpp"
#include "network/send_budget.hpp"
#include "network/sync_mutex.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/webrtc.hpp"

namespace qv {

inline constexpr std::size_t MAX_MESSAGE_BYTES = 4096;
// The one channel a guest makes, and the only one a hub takes from it.
inline constexpr std::string_view GUEST_CHANNEL_LABEL = "quelvar-p2p";

// What a channel may owe its peer. The bytes waiting to go out are what its
// queue costs the sender's memory: an honest room sends a guest some 20 kB a
// second, so this is a long stall, and at a flood's rate it still gives a
// busy machine's fast peer a moment. The wait is how long the oldest byte
// may go unacknowledged: how far a player on a slow link may lag behind the
// others. A peer that cannot take what the room sends is let go at either
// bound rather than fall ever further behind.
inline constexpr std::size_t MAX_QUEUED_BYTES = 1024 * 1024;
inline constexpr std::chrono::milliseconds MAX_QUEUED_WAIT{4000};

using EventSender = QueueSender<NetEvent>;
using ChannelTable = std::unordered_map<std::string, std::shared_ptr<RTCDataChannel>>;
// Shared by the command loop and every handler; lives as long as any holder.
using ChannelMap = std::shared_ptr<SyncMutex<ChannelTable>>;

ChannelMap channel_map_new();

// A player-facing text: the prefix, then the WebRTC layer's own words.
std::string with_rtc_error(std::string_view prefix, const std::string& error);

// Sends an event; when the game has dropped its session the event is dropped.
void send_event(const EventSender& events, NetEvent event);

void on_channel_open(const EventSender& events, const std::string& peer_key,
                     const std::string& display_name, const ChannelMap& channels,
                     const std::shared_ptr<RTCDataChannel>& channel);
// Whether a message names a player other than the one on its channel: a
// state under another id or name, a hit under any attacker but the
// channel's own, or a chat line under any name but the channel's own. Only the hub can tell, since
// it alone knows who is on each channel.
bool speaks_for_another_player(const JsonValue& value, std::string_view peer_key,
                               std::string_view display_name);

// What a hub keeps of one guest's channel while reading it: a guest whose
// messages run past its budget is let go, and what it sent after that is
// dropped unread.
struct ChannelIntake {
  std::weak_ptr<RTCDataChannel> channel;
  SendBudget budget;
  bool let_go = false;
};

// Parameters by value: the task may outlive the handler that started it.
// The intake is read on a hub only.
asio::awaitable<void> on_channel_message(std::string peer_key, std::string display_name,
                                         EventSender events, ChannelMap channels, bool is_host,
                                         std::shared_ptr<ChannelIntake> intake, RtcMessage message);
void on_channel_close(const std::string& peer_key, const ChannelMap& channels,
                      const EventSender& events);

void attach_channel_handlers(std::shared_ptr<RTCDataChannel> channel, std::string peer_key,
                             std::string display_name, bool is_host, ChannelMap channels,
                             EventSender events);

// The connection's ondatachannel handler. A hub takes the first channel
// labelled GUEST_CHANNEL_LABEL and gives it the three handlers above; every
// other channel, and any on a guest (a hub makes none), is closed at once.
std::function<void(std::shared_ptr<RTCDataChannel>)> on_data_channel_handler(
    EventSender events, std::string peer_key, std::string display_name, ChannelMap channels,
    bool is_host);

// Writes the value once as compact JSON and sends it to every open channel
// but the excluded one. A channel that would have more than
// MAX_QUEUED_BYTES waiting to go out, or whose peer has left something
// unacknowledged for longer than MAX_QUEUED_WAIT, is closed instead, and so
// is one whose send fails; the others still get the value. The result holds
// each fault's text once, empty when nothing went wrong. The value must
// outlive the wait.
asio::awaitable<std::vector<std::string>> broadcast_message(ChannelMap channels,
                                                            std::optional<std::string> excluded,
                                                            const JsonValue& value);

}  // namespace qv
