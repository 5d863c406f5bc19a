// The state behind the W3C-shaped handles of webrtc.hpp. Every member is
// used on the network thread only; GStreamer's threads reach it by posting.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/rt_event.hpp"
#include "platform/webrtc.hpp"
#include "platform/webrtc/consent.hpp"
#include "platform/webrtc/promise.hpp"
#include "platform/webrtc/send_path.hpp"
#include "platform/webrtc/stun_lookup.hpp"

namespace qv::detail {

struct RtcFactoryState {
  RtcFactoryOptions options;
};

struct ChannelClosed {};
struct ChannelOpened {};
using ChannelEvent = std::variant<ChannelOpened, RtcMessage, ChannelClosed>;

// Handlers often hold their own channel. If the run time goes away before
// the channel's events have run, the pending task is destroyed unrun, and
// this drops the handlers so that nothing keeps the channel alive.
struct HandlerGuard {
  std::shared_ptr<RtcChannelState> state;
  HandlerGuard(std::shared_ptr<RtcChannelState> s) : state(std::move(s)) {}
  HandlerGuard(HandlerGuard&&) = default;
  HandlerGuard& operator=(HandlerGuard&&) = default;
  ~HandlerGuard();
};

// One data channel (channel.cpp).
struct RtcChannelState : std::enable_shared_from_this<RtcChannelState> {
  RtcChannelState(asio::io_context& io, GstWebRTCDataChannel* channel);
  ~RtcChannelState();
  RtcChannelState(const RtcChannelState&) = delete;
  RtcChannelState& operator=(const RtcChannelState&) = delete;

  asio::io_context& io;
  GstWebRTCDataChannel* channel;  // owned reference
  std::string label;
  std::vector<gulong> signal_ids;
  std::weak_ptr<RtcPeerState> peer;

  RTCDataChannel::OpenHandler onopen;
  RTCDataChannel::MessageHandler onmessage;
  RTCDataChannel::CloseHandler onclose;

  std::deque<ChannelEvent> queue;
  bool draining = false;
  bool open_delivered = false;
  bool close_queued = false;
  bool close_delivered = false;
  bool detached = false;  // our signal handlers are gone
  // The appsrc and appsink webrtcbin gave this channel. It keeps them, and
  // the appsrc's thread, until the connection ends; a peer that opens and
  // closes channels would pile them up, so they go once the channel closed.
  std::vector<GstElement*> elements;
  // What this side handed to webrtcbin and when it was sent, until the far
  // side has acknowledged it (delivery_count.hpp); sends close together
  // share an entry.
  struct Handed {
    std::uint64_t end;  // `handed` just after it
    std::chrono::steady_clock::time_point at;
  };
  std::uint64_t handed = 0;
  std::deque<Handed> unacknowledged;
  // When the far side last acknowledged more (or began to owe anything), and
  // since when it has done so without a pause (RTC_ACK_PAUSE).
  std::uint64_t acked_seen = 0;
  std::chrono::steady_clock::time_point progress_at = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point flowing_since = progress_at;
  int stream = -1;  // the SCTP stream, once negotiated
  // Messages held back while the transport holds RTC_SEND_WINDOW bytes the
  // far side has not acknowledged; handed on as acknowledgements come.
  struct Held {
    bool binary;
    std::string bytes;
    std::chrono::steady_clock::time_point at;
  };
  std::deque<Held> held;
  std::size_t held_bytes = 0;
  std::optional<asio::steady_timer> closing_limit;

  void connect();  // on whatever thread the channel appears
  void detach();
  GstWebRTCDataChannelState gst_state() const;
  RTCDataChannelState ready_state() const;
  // `later`: the handlers run only once the caller's work has yielded, even
  // when it runs on the io_context already (co_spawn would run them inline).
  void push(ChannelEvent event, bool later = false);
  void close_from_transport();
  // Once we have asked to close: past RTC_CLOSE_LIMIT without the far
  // side's reset the channel counts as closed.
  void bound_closing();
  void stop_waiting_for_reset();
  void drop_handlers();
  // While the channel is linked to the SCTP elements (it has opened).
  void find_elements(GstElement* webrtc);
  void release_elements();
  Result<Unit> send(bool binary, std::string_view bytes);
  Result<Unit> hand(bool binary, const std::string& bytes,
                    std::chrono::steady_clock::time_point at);
  // Hands on the held messages that fit in the window now.
  void hand_on_held();
  void note_handed(std::size_t bytes, std::chrono::steady_clock::time_point at);
  // Bytes the far side has acknowledged, and the entries it no longer owes.
  std::uint64_t acknowledged();
  // Whether `bytes` more may go to the transport now.
  bool fits(std::size_t bytes);
  std::optional<std::uint16_t> stream_id();
  static asio::awaitable<void> drain(std::shared_ptr<RtcChannelState> self, bool later);
};

// One peer connection: its pipeline, its channels until they close, and
// what waits on it (peer_connection.cpp; the close in close.cpp).
struct RtcPeerState : std::enable_shared_from_this<RtcPeerState> {
  RtcPeerState(asio::io_context& io) : io(io) {}
  ~RtcPeerState() { teardown(); }
  RtcPeerState(const RtcPeerState&) = delete;
  RtcPeerState& operator=(const RtcPeerState&) = delete;

  asio::io_context& io;
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;  // owned by the pipeline
  std::vector<gulong> signal_ids;
  bool torn_down = false;
  bool gathering_complete = false;
  struct Channel {
    std::shared_ptr<RTCDataChannel> handle;
    std::shared_ptr<RtcChannelState> state;
  };
  std::vector<Channel> channels;                // until they close
  std::vector<std::weak_ptr<RtEvent>> signals;  // gathering complete
  std::function<void(std::shared_ptr<RTCDataChannel>)> ondatachannel;
  PendingPromises promises;
  // A STUN host whose address is still being looked up; the address is
  // waited for only just before gathering, at the local description.
  std::optional<StunTarget> stun_pending;
  std::shared_ptr<SendPath> send_path = std::make_shared<SendPath>();
  bool live = false;  // counted among the process's connections with channels

  // Gathering as the ICE agent itself tells it (reach.cpp).
  GObject* agent = nullptr;  // owned reference
  std::vector<gulong> agent_signal_ids;
  int agent_candidates = 0;
  bool agent_done = false;
  bool settling = false;
  // Reaching the far side (reach.cpp): the wait for its checks ends at
  // `patience_end`, set once both descriptions are applied.
  std::chrono::milliseconds patience = RTC_ICE_PATIENCE;
  std::optional<std::chrono::steady_clock::time_point> patience_end;
  bool ever_connected = false;
  // Once up, ICE failing is a lapse of consent (consent.hpp); the far side
  // is gone only after several in a row.
  ConsentLapses consent;
  bool consent_gone = false;

  // The peer callbacks on webrtcbin, once it is in its pipeline.
  void connect();
  GstWebRTCICEGatheringState gst_gathering_state() const;
  void fire_signals();
  std::shared_ptr<RTCDataChannel> adopt(std::shared_ptr<RtcChannelState> channel);
  void forget(const RtcChannelState* channel);
  // A dead transport closes every channel: the game hears of a peer that
  // vanished only through its channel.
  void close_all_channels();
  std::vector<std::shared_ptr<RtcChannelState>> open_channel_states() const;
  void close_channels_for_teardown(std::vector<std::shared_ptr<RtcChannelState>>& waiting);
  void teardown();
  // Whether ICE failing now is not final: the connection never connected
  // and the far side may still be about to start its checks.
  bool patient() const;
  // ICE failed as far as webrtcbin can tell: its ICE state, or its
  // connection state failing while the DTLS handshake has not.
  bool ice_failed() const;
  bool dtls_failed() const;
  // A failure that no later check can undo.
  bool failed_for_good() const;
  void check_gathered();
  void complete_gathering();
  // Every channel's held messages that fit now (channel.cpp).
  void hand_on_held();
};

}  // namespace qv::detail
