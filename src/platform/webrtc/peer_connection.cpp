// A peer connection: webrtcbin's callbacks, the offer and the answer, the
// descriptions, its channels and its gathering. GStreamer calls us on its own
// threads; those callbacks only post to the connection's io_context, carrying
// weak references, so every object is used and destroyed on the network
// thread. How it closes: close.cpp.
#include "platform/webrtc/gst_glue.hpp"
#include "platform/webrtc/ice.hpp"
#include "platform/webrtc/process.hpp"
#include "platform/webrtc/reach.hpp"
#include "platform/webrtc/state.hpp"

namespace qv {

namespace {

using detail::RtcChannelState;
using detail::RtcPeerState;
using PeerCtx = detail::SignalContext<RtcPeerState>;

// Runs on a GStreamer thread and acts only on the move to COMPLETE. Whether gathering counts as
// done is left to check_gathered() on the network thread, reached through a weak reference that
// finds nothing once the connection is gone.
void on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer data) {
  auto* ctx = static_cast<PeerCtx*>(data);
  GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
  if (s != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
  asio::post(*ctx->io, [w = ctx->self] {
    if (auto p = w.lock()) p->check_gathered();
  });
}

void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
  auto* ctx = static_cast<PeerCtx*>(data);
  GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &s, nullptr);
  // Only a connection that came up or a transport that is gone is posted; every other change is
  // dropped here, on GStreamer's thread.
  if (s != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED &&
      !detail::transport_gone(detail::read_transport(webrtc)))
    return;
  asio::post(*ctx->io, [w = ctx->self] {
    auto p = w.lock();
    if (!p || p->torn_down) return;
    // Read again on the network thread, since the state may have moved on after the notification
    // was posted.
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(p->webrtc, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) p->ever_connected = true;
    if (!detail::transport_gone(detail::read_transport(p->webrtc))) return;
    // Before the first connection ICE may fail and still come up later;
    // after it, the far side's consent decides (consent.hpp).
    if (p->ice_failed() && !p->failed_for_good()) return;
    // close_all_channels() walks a copy of the list, so the loop stays valid if a channel removes
    // itself through forget() while closing.
    p->close_all_channels();
  });
}

void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  auto* ctx = static_cast<PeerCtx*>(data);
  // Hook the channel up right here, before its first message can pass.
  auto state =
      std::make_shared<RtcChannelState>(*ctx->io, GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel)));
  state->connect();
  asio::post(*ctx->io, [w = ctx->self, state] {
    auto p = w.lock();
    // If the connection is already gone or torn down, the channel is detached and closed rather
    // than handed to anyone.
    if (!p || p->torn_down) {
      state->detach();
      gst_webrtc_data_channel_close(state->channel);
      return;
    }
    state->find_elements(p->webrtc);
    // Only once the peer is known to be live does adopt() link the channel back to it and count
    // the connection live, before the handler sees the channel.
    auto handle = p->adopt(state);
    if (auto handler = p->ondatachannel) handler(handle);
  });
}

asio::awaitable<Result<Unit>> apply_description(std::shared_ptr<RtcPeerState> peer, bool local,
                                                RTCSessionDescription description) {
  const char* action = local ? "set-local-description" : "set-remote-description";
  if (peer->torn_down) co_return Err{"the connection is closed"};
  auto d = detail::to_gst_description(description);
  if (!d) co_return make_err(d.error());
  // The STUN lookup happens only on the first local description, because stun_pending is emptied
  // before the await. If the lookup fails, webrtcbin gets no STUN server, but the description is
  // still applied.
  if (local && peer->stun_pending) {
    auto target = *std::exchange(peer->stun_pending, std::nullopt);
    auto address = co_await stun_lookups().address(target.host);
    // Teardown may run during the lookup; the description then never reaches the promise, so it is
    // freed here instead of after it.
    if (peer->torn_down) {
      gst_webrtc_session_description_free(d.value());
      co_return Err{"the connection is closed"};
    }
    if (address) detail::set_stun_server(peer->webrtc, *address, target.port);
  }
  auto reply =
      co_await detail::await_promise(peer->io, peer->promises, peer->webrtc, action, d.value());
  gst_webrtc_session_description_free(d.value());
  if (!reply) co_return make_err(reply.error());
  // Reached after either description is applied, local or remote.
  detail::begin_reaching(peer);
  co_return Unit{};
}

// An offer or an answer: webrtcbin's "create-offer" or "create-answer",
// whose reply holds the description under that same word.
asio::awaitable<Result<RTCSessionDescription>> create_description(
    std::shared_ptr<RtcPeerState> peer, std::string_view kind) {
  if (peer->torn_down) co_return Err{"the connection is closed"};
  const std::string action = detail::cat("create-", kind), field(kind);
  auto reply = co_await detail::await_promise(peer->io, peer->promises, peer->webrtc,
                                              action.c_str(), nullptr);
  if (!reply) co_return make_err(reply.error());
  GstWebRTCSessionDescription* d = nullptr;
  // A missing reply structure, a missing field or a null description all count as no description.
  if (!reply.value()->reply ||
      !gst_structure_get(reply.value()->reply, field.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                         &d, nullptr) ||
      !d)
    co_return Err{detail::cat("WebRTC made no ", kind)};
  auto out = detail::from_gst_description(d);
  gst_webrtc_session_description_free(d);
  co_return out;
}

}  // namespace

// Connection state and ICE connection state share one handler, so either notification leads to the
// same check. Each handler id is kept so that teardown() can disconnect it.
void detail::RtcPeerState::connect() {
  auto self = shared_from_this();
  signal_ids.push_back(
      connect_signal(webrtc, "notify::ice-gathering-state", on_gathering_state, io, self));
  signal_ids.push_back(
      connect_signal(webrtc, "notify::connection-state", on_connection_state, io, self));
  signal_ids.push_back(
      connect_signal(webrtc, "notify::ice-connection-state", on_connection_state, io, self));
  signal_ids.push_back(connect_signal(webrtc, "on-data-channel", on_data_channel, io, self));
  detail::watch_agent(self);
}

GstWebRTCICEGatheringState detail::RtcPeerState::gst_gathering_state() const {
  GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  // After teardown webrtc is null and the state reads as NEW.
  if (webrtc) g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
  return s;
}

void detail::RtcPeerState::fire_signals() {
  for (auto& w : signals)
    if (auto s = w.lock()) s->fire();
  // Cleared after firing, so each waiter is fired once; a signal whose owner has already dropped
  // it is skipped.
  signals.clear();
}

std::shared_ptr<RTCDataChannel> detail::RtcPeerState::adopt(
    std::shared_ptr<RtcChannelState> channel) {
  channel->peer = weak_from_this();
  // The live flag limits live_add() to the first adopted channel; teardown() makes the matching
  // live_remove().
  if (!live) {
    live = true;
    live_add();
  }
  auto handle = std::make_shared<RTCDataChannel>(channel);
  channels.push_back({handle, std::move(channel)});
  return handle;
}

void detail::RtcPeerState::forget(const RtcChannelState* channel) {
  std::erase_if(channels, [&](const Channel& c) { return c.state.get() == channel; });
}

void detail::RtcPeerState::close_all_channels() {
  auto list = channels;
  for (auto& c : list) c.state->close_from_transport();
}

void detail::RtcPeerState::teardown() {
  // Repeated calls do nothing, so every path that closes the connection may call it.
  if (torn_down) return;
  torn_down = true;
  // Handlers are disconnected first, so GStreamer stops calling into a connection that is being
  // taken apart.
  if (webrtc) {
    for (gulong id : signal_ids) g_signal_handler_disconnect(webrtc, id);
    signal_ids.clear();
  }
  if (agent) {
    for (gulong id : agent_signal_ids) g_signal_handler_disconnect(agent, id);
    agent_signal_ids.clear();
    g_object_unref(agent);
    agent = nullptr;
  }
  // Channels are moved out and detached before the pipeline stops, and clear() leaves the member
  // empty whatever the move left in it.
  auto list = std::move(channels);
  channels.clear();
  for (auto& c : list) c.state->detach();
  if (pipeline) {
    // Joins GStreamer's threads: only ever from the network thread.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    pipeline = nullptr;
    // webrtc is not unreferenced on its own; it is dropped along with the pipeline.
    webrtc = nullptr;
  }
  // The channels' last news: closed, run later on the network thread.
  for (auto& c : list) c.state->push(ChannelClosed{});
  ondatachannel = nullptr;
  // Gathering signals fire and pending promises settle as interrupted, so nothing that awaits this
  // connection hangs after it closes.
  fire_signals();
  interrupt_all(promises);
  if (live) {
    live = false;
    live_remove();
  }
}

RTCPeerConnection::RTCPeerConnection(std::shared_ptr<detail::RtcPeerState> s) : s_(std::move(s)) {}

asio::awaitable<Result<RTCSessionDescription>> RTCPeerConnection::create_offer() {
  return create_description(s_, "offer");
}

asio::awaitable<Result<RTCSessionDescription>> RTCPeerConnection::create_answer() {
  return create_description(s_, "answer");
}

asio::awaitable<Result<Unit>> RTCPeerConnection::set_local_description(
    RTCSessionDescription description) {
  return apply_description(s_, true, std::move(description));
}

asio::awaitable<Result<Unit>> RTCPeerConnection::set_remote_description(
    RTCSessionDescription description) {
  return apply_description(s_, false, std::move(description));
}

std::optional<RTCSessionDescription> RTCPeerConnection::local_description() const {
  return detail::read_description(s_->webrtc, "local-description");
}

std::optional<RTCSessionDescription> RTCPeerConnection::remote_description() const {
  return detail::read_description(s_->webrtc, "remote-description");
}

Result<std::shared_ptr<RTCDataChannel>> RTCPeerConnection::create_data_channel(
    std::string_view label) {
  if (s_->torn_down) return Err{"the connection is closed"};
  std::string l(label);
  GstWebRTCDataChannel* channel = nullptr;
  // A null options structure asks for webrtcbin's defaults.
  g_signal_emit_by_name(s_->webrtc, "create-data-channel", l.c_str(),
                        static_cast<GstStructure*>(nullptr), &channel);
  if (!channel) return Err{"WebRTC made no data channel"};
  auto state = std::make_shared<detail::RtcChannelState>(s_->io, channel);
  state->connect();
  return s_->adopt(state);
}

Result<std::shared_ptr<RTCDataChannel>> RTCPeerConnection::create_negotiated_channel(
    std::string_view label, std::uint16_t id) {
  if (s_->torn_down) return Err{"the connection is closed"};
  std::string l(label);
  // A negotiated channel is announced to neither side; the far side must create one with the same
  // id for the two to meet.
  GstStructure* options = gst_structure_new("options", "negotiated", G_TYPE_BOOLEAN, TRUE, "id",
                                            G_TYPE_INT, static_cast<int>(id), nullptr);
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(s_->webrtc, "create-data-channel", l.c_str(), options, &channel);
  gst_structure_free(options);
  if (!channel) return Err{"WebRTC made no data channel"};
  auto state = std::make_shared<detail::RtcChannelState>(s_->io, channel);
  state->connect();
  return s_->adopt(state);
}

void RTCPeerConnection::set_ondatachannel(
    std::function<void(std::shared_ptr<RTCDataChannel>)> handler) {
  // Once torn down, the handler is not stored; this matches teardown(), which clears it.
  if (s_->torn_down) return;
  s_->ondatachannel = std::move(handler);
}

RtcGatheringSignal RTCPeerConnection::gathering_complete_signal() {
  auto signal = std::make_shared<RtEvent>(s_->io.get_executor());
  // A connection already torn down or done gathering gets a signal fired at once, so a waiter
  // never hangs. Otherwise the signal is kept weakly, and expired entries are pruned first so the
  // list does not grow with abandoned signals.
  if (s_->torn_down || s_->gathering_complete) {
    signal->fire();
  } else {
    std::erase_if(s_->signals, [](auto& w) { return w.expired(); });
    s_->signals.push_back(signal);
  }
  return RtcGatheringSignal(signal);
}

RTCIceGatheringState RTCPeerConnection::ice_gathering_state() const {
  // Complete by the same verdict as the gathering signal, not webrtcbin's.
  if (s_->gathering_complete) return RTCIceGatheringState::Complete;
  switch (s_->gst_gathering_state()) {
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
    // webrtcbin's own COMPLETE reads as still gathering until gathering_complete is set.
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return RTCIceGatheringState::Gathering;
    default:
      return RTCIceGatheringState::New;
  }
}

RTCPeerConnectionState RTCPeerConnection::connection_state() const {
  // The checks run in order: closed, then DTLS failure or lost consent, then failed ICE, and only
  // then webrtcbin's own state.
  if (s_->torn_down || !s_->webrtc) return RTCPeerConnectionState::Closed;
  if (s_->dtls_failed() || s_->consent_gone) return RTCPeerConnectionState::Failed;
  if (s_->ice_failed()) {
    // A failed ICE reads as Connecting while the connection is patient. Otherwise it reads as
    // Disconnected if the connection was ever up, and Failed if not.
    if (s_->patient()) return RTCPeerConnectionState::Connecting;
    return s_->ever_connected ? RTCPeerConnectionState::Disconnected
                              : RTCPeerConnectionState::Failed;
  }
  GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(s_->webrtc, "connection-state", &s, nullptr);
  return detail::from_gst_connection_state(s);
}

RTCIceConnectionState RTCPeerConnection::ice_connection_state() const {
  // Same order as connection_state(), except that a DTLS failure does not affect the ICE state.
  if (s_->torn_down || !s_->webrtc) return RTCIceConnectionState::Closed;
  if (s_->consent_gone) return RTCIceConnectionState::Failed;
  if (s_->ice_failed()) {
    if (s_->patient()) return RTCIceConnectionState::Checking;
    return s_->ever_connected ? RTCIceConnectionState::Disconnected : RTCIceConnectionState::Failed;
  }
  GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(s_->webrtc, "ice-connection-state", &s, nullptr);
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return RTCIceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return RTCIceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return RTCIceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return RTCIceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return RTCIceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return RTCIceConnectionState::Closed;
    default:
      return RTCIceConnectionState::New;
  }
}

RtcGatheringSignal RtcGatheringSignal::unfired(asio::io_context& io) {
  return RtcGatheringSignal(std::make_shared<RtEvent>(io.get_executor()));
}

// A signal with no event counts as fired.
bool RtcGatheringSignal::fired() const { return !s_ || s_->fired(); }

void RtcGatheringSignal::fire() {
  if (s_) s_->fire();
}

asio::awaitable<void> RtcGatheringSignal::wait() {
  // Fired or cancelled, the caller looks at fired() itself.
  if (auto s = s_) (void)co_await s->wait();
}

}  // namespace qv
