// The session's map of open data channels, and what every holder of it
// shares: the sender of the game's events and the texts its faults are told
// in. The channels' handlers fill it; the hub's relay reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "network/net_session.hpp"
#include "network/sync_mutex.hpp"
#include "platform/webrtc.hpp"

namespace qv {

inline constexpr std::size_t MAX_MESSAGE_BYTES = 4096;
// What the game hears when the lock of the channel map was found broken.
inline constexpr std::string_view CHANNEL_LOCK_BROKEN = "Kunci kanal P2P rusak.";

using EventSender = QueueSender<NetEvent>;
using ChannelTable = std::unordered_map<std::string, std::shared_ptr<RTCDataChannel>>;
// Shared by the command loop and every handler; lives as long as any holder.
using ChannelMap = std::shared_ptr<SyncMutex<ChannelTable>>;

ChannelMap channel_map_new();

// A player-facing text: the prefix, then the WebRTC layer's own words.
std::string with_rtc_error(std::string_view prefix, const std::string& error);

// Sends an event; when the game has dropped its session the event is dropped.
void send_event(const EventSender& events, NetEvent event);

}  // namespace qv
