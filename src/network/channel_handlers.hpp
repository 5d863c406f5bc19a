// The handlers of every data channel: they keep the session's channel map,
// turn channel news into events and, on a hub, check each guest's message
// before relay.hpp passes it on to the other guests.
#pragma once

#include <asio.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "network/channel_map.hpp"
#include "platform/webrtc.hpp"

namespace qv {

// The one channel a guest makes, and the only one a hub takes from it.
inline constexpr std::string_view GUEST_CHANNEL_LABEL = "quelvar-p2p";

void on_channel_open(const EventSender& events, const std::string& peer_key,
                     const std::string& display_name, const ChannelMap& channels,
                     const std::shared_ptr<RTCDataChannel>& channel);
struct ChannelIntake;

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

}  // namespace qv
