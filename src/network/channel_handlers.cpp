/*
 * Wires each accepted data channel to three handlers sharing one peer key. Open records the
 * channel in the shared map and reports the peer, close removes it, and each message is checked
 * and turned into an event. On a hub a message must also pass the channel's intake limit and the
 * identity check. It then needs the relay budget before broadcast_message sends it to the other
 * channels. Faults reach the game only as Status events.
 */
#include "network/channel_handlers.hpp"

#include <utility>
#include <vector>

#include "network/hub_rules.hpp"
#include "network/relay.hpp"

namespace qv {

void on_channel_open(const EventSender& events, const std::string& peer_key,
                     const std::string& display_name, const ChannelMap& channels,
                     const std::shared_ptr<RTCDataChannel>& channel) {
  // If the lock is broken the channel is never recorded, and no PeerConnected is sent.
  auto table = sync_mutex_lock(*channels);
  if (!table) {
    send_event(events, ev::Status{std::string(CHANNEL_LOCK_BROKEN)});
    return;
  }
  (**table)[peer_key] = channel;
  send_event(events, ev::PeerConnected{peer_key, display_name});
}

void on_channel_close(const std::string& peer_key, const ChannelMap& channels,
                      const EventSender& events) {
  auto table = sync_mutex_lock(*channels);
  if (!table) {
    send_event(events, ev::Status{std::string(CHANNEL_LOCK_BROKEN)});
    return;
  }
  (*table)->erase(peer_key);
  send_event(events, ev::PeerDisconnected{peer_key});
}

asio::awaitable<void> on_channel_message(std::string peer_key, std::string display_name,
                                         EventSender events, ChannelMap channels, bool is_host,
                                         std::shared_ptr<ChannelIntake> intake,
                                         RtcMessage message) {
  if (is_host) {
    // The intake is charged for the raw size before the size limit is checked.
    if (!intake_admits(*intake, message.data.size(), events)) co_return;
  }
  // Text and binary payloads are read alike.
  if (message.data.size() > MAX_MESSAGE_BYTES) {
    send_event(events, ev::Status{"Pesan P2P terlalu besar dan diabaikan."});
    co_return;
  }
  auto parsed = json_parse(message.data);
  if (!parsed) {
    send_event(events, ev::Status{"Pesan P2P tidak valid: " + parsed.error()});
    co_return;
  }
  // A guest passes the parsed value straight to the game, with no identity or relay checks.
  if (!is_host) {
    send_event(events, ev::Message{std::move(parsed).value()});
    co_return;
  }
  JsonValue value = std::move(parsed).value();
  if (speaks_for_another_player(value, peer_key, display_name)) {
    send_event(events, ev::Status{"Pesan P2P dengan identitas pemain lain diabaikan."});
    co_return;
  }
  // Each copy costs the hub's uplink, so what it sends on for one guest is
  // bounded however many others there are. A value too long once written
  // again goes to no one.
  const std::size_t bytes = json_write_compact(value).size();
  // The size is measured on the value as written again, not on the bytes received.
  const std::size_t copies = bytes > MAX_MESSAGE_BYTES ? 0 : relay_copies(channels, peer_key);
  if (!relay_admits(*intake, bytes, copies, events)) co_return;
  // The hub's own game gets the message before the relay starts; each relay fault becomes its own
  // Status.
  send_event(events, ev::Message{value});
  for (auto& fault : co_await broadcast_message(std::move(channels), std::move(peer_key), value))
    send_event(events, ev::Status{std::move(fault)});
}

void attach_channel_handlers(std::shared_ptr<RTCDataChannel> channel, std::string peer_key,
                             std::string display_name, bool is_host, ChannelMap channels,
                             EventSender events) {
  RTCDataChannel& ch = *channel;
  ch.set_onopen([events, peer_key, display_name, channels, channel] {
    on_channel_open(events, peer_key, display_name, channels, channel);
  });
  // One intake per channel, shared by every message task started from that channel.
  auto intake = std::make_shared<ChannelIntake>();
  intake->channel = channel;
  ch.set_onmessage([peer_key, display_name, events, channels, is_host, intake](RtcMessage m) {
    return on_channel_message(peer_key, display_name, events, channels, is_host, intake,
                              std::move(m));
  });
  // The close handler is set last, so it can take the captures by move; the earlier handlers
  // already hold copies.
  ch.set_onclose([peer_key = std::move(peer_key), channels = std::move(channels),
                  events = std::move(events)] { on_channel_close(peer_key, channels, events); });
}

std::function<void(std::shared_ptr<RTCDataChannel>)> on_data_channel_handler(
    EventSender events, std::string peer_key, std::string display_name, ChannelMap channels,
    bool is_host) {
  // Every channel the game attaches costs threads and a PeerConnected, and a
  // second one under the same key would take the first one's place.
  auto taken = std::make_shared<bool>(false);
  // The taken flag is shared by every call of this handler, so only the first suitable channel is
  // attached.
  return [events = std::move(events), peer_key = std::move(peer_key),
          display_name = std::move(display_name), channels = std::move(channels), is_host,
          taken](std::shared_ptr<RTCDataChannel> channel) {
    if (!is_host || *taken || channel->label() != GUEST_CHANNEL_LABEL) {
      channel->close();
      return;
    }
    *taken = true;
    attach_channel_handlers(std::move(channel), peer_key, display_name, is_host, channels, events);
  };
}

}  // namespace qv
