// A data channel: webrtcbin's signals become events queued on the network
// thread and handed to the game's handlers one at a time.
#include <algorithm>
#include <optional>

#include "platform/webrtc/gst_glue.hpp"
#include "platform/webrtc/state.hpp"

namespace qv {

namespace {

using detail::RtcChannelState;
using ChannelCtx = detail::SignalContext<RtcChannelState>;

void post_channel_event(ChannelCtx* ctx, detail::ChannelEvent event) {
  asio::post(*ctx->io, [w = ctx->self, event = std::move(event)]() mutable {
    if (auto s = w.lock()) s->push(std::move(event));
  });
}

void on_channel_open(GstWebRTCDataChannel*, gpointer data) {
  post_channel_event(static_cast<ChannelCtx*>(data), detail::ChannelOpened{});
}
void on_channel_close(GstWebRTCDataChannel*, gpointer data) {
  post_channel_event(static_cast<ChannelCtx*>(data), detail::ChannelClosed{});
}
void on_channel_string(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  post_channel_event(static_cast<ChannelCtx*>(data), RtcMessage{false, text ? text : ""});
}
void on_channel_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  RtcMessage m{true, {}};
  if (bytes) {
    gsize n = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    if (p) m.data.assign(p, n);
  }
  post_channel_event(static_cast<ChannelCtx*>(data), std::move(m));
}

}  // namespace

std::string_view rtc_state_word(RTCDataChannelState state) {
  switch (state) {
    case RTCDataChannelState::Connecting:
      return "connecting";
    case RTCDataChannelState::Open:
      return "open";
    case RTCDataChannelState::Closing:
      return "closing";
    case RTCDataChannelState::Closed:
      return "closed";
  }
  return "closed";
}

detail::HandlerGuard::~HandlerGuard() {
  if (state) state->drop_handlers();
}

detail::RtcChannelState::RtcChannelState(asio::io_context& io, GstWebRTCDataChannel* channel)
    : io(io), channel(channel) {
  gchar* l = nullptr;
  g_object_get(channel, "label", &l, nullptr);
  if (l) label = l;
  g_free(l);
}

detail::RtcChannelState::~RtcChannelState() {
  detach();
  for (GstElement* e : elements) gst_object_unref(e);
  g_object_unref(channel);
}

void detail::RtcChannelState::connect() {
  auto self = shared_from_this();
  signal_ids.push_back(connect_signal(channel, "on-open", on_channel_open, io, self));
  signal_ids.push_back(connect_signal(channel, "on-close", on_channel_close, io, self));
  signal_ids.push_back(connect_signal(channel, "on-message-string", on_channel_string, io, self));
  signal_ids.push_back(connect_signal(channel, "on-message-data", on_channel_data, io, self));
}

void detail::RtcChannelState::detach() {
  for (gulong id : signal_ids) g_signal_handler_disconnect(channel, id);
  signal_ids.clear();
  detached = true;
}

GstWebRTCDataChannelState detail::RtcChannelState::gst_state() const {
  GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &s, nullptr);
  return s;
}

RTCDataChannelState detail::RtcChannelState::ready_state() const {
  if (close_queued || detached) return RTCDataChannelState::Closed;
  switch (static_cast<int>(gst_state())) {
    case 0:  // made, not yet negotiated
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING:
      return RTCDataChannelState::Connecting;
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return RTCDataChannelState::Open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return RTCDataChannelState::Closing;
    default:
      return RTCDataChannelState::Closed;
  }
}

void detail::RtcChannelState::push(ChannelEvent event, bool later) {
  if (close_queued) return;  // nothing follows a close
  if (std::holds_alternative<ChannelClosed>(event)) close_queued = true;
  queue.push_back(std::move(event));
  if (!draining) {
    draining = true;
    asio::co_spawn(io, drain(shared_from_this(), later),
                   [guard = HandlerGuard{shared_from_this()}](std::exception_ptr) mutable {
                     guard.state.reset();
                   });
  }
}

void detail::RtcChannelState::close_from_transport() {
  if (close_queued) return;
  if (!detached && gst_state() != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED)
    gst_webrtc_data_channel_close(channel);
  push(ChannelClosed{});
}

// A far side that answers our reset but never resets its own direction
// would hold the channel "closing", and its elements and threads, until the
// connection ends.
void detail::RtcChannelState::bound_closing() {
  if (closing_limit) return;
  closing_limit.emplace(io, RTC_CLOSE_LIMIT);
  closing_limit->async_wait([w = weak_from_this()](std::error_code ec) {
    if (auto s = w.lock(); s && !ec) s->stop_waiting_for_reset();
  });
}

void detail::RtcChannelState::stop_waiting_for_reset() {
  if (close_queued || detached || gst_state() == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) return;
  auto p = peer.lock();
  auto id = stream_id();
  // sctpdec then lets go of the stream as if the far side had reset it:
  // webrtcbin unlinks the channel, and the gate keeps the stream shut.
  if (p && p->webrtc && id)
    for_each_element(p->webrtc, "sctpdec", [&](GstElement* sctpdec) {
      g_signal_emit_by_name(sctpdec, "reset-stream", static_cast<guint>(*id));
      return false;
    });
  push(ChannelClosed{});
}

void detail::RtcChannelState::drop_handlers() {
  onopen = nullptr;
  onmessage = nullptr;
  onclose = nullptr;
}

namespace {

// The element on the far end of `pad_name` of the first `factory` element
// inside webrtcbin, with a reference; null when there is none.
GstElement* peer_element(GstElement* webrtc, const char* factory, const std::string& pad_name) {
  GstElement* found = nullptr;
  detail::for_each_element(webrtc, factory, [&](GstElement* element) {
    if (GstPad* pad = gst_element_get_static_pad(element, pad_name.c_str())) {
      if (GstPad* peer = gst_pad_get_peer(pad)) {
        found = gst_pad_get_parent_element(peer);
        gst_object_unref(peer);
      }
      gst_object_unref(pad);
    }
    return !found;
  });
  return found;
}

// Whether nothing links the element any more: webrtcbin has let go of the
// SCTP stream on its side, so no thread of its is inside the element.
bool unlinked(GstElement* element) {
  bool linked = false;
  detail::walk_iterator(
      gst_element_iterate_pads(element),
      [&](const GValue& item) {
        linked = linked || gst_pad_is_linked(GST_PAD(g_value_get_object(&item)));
        return true;
      },
      [&] { linked = false; });
  return !linked;
}

}  // namespace

void detail::RtcChannelState::find_elements(GstElement* webrtc) {
  gint id = -1;
  g_object_get(channel, "id", &id, nullptr);
  if (!webrtc || id < 0) return;
  const std::string n = std::to_string(id);
  for (auto [factory, pad] : {std::pair{"sctpenc", "sink_"}, std::pair{"sctpdec", "src_"}})
    if (GstElement* e = peer_element(webrtc, factory, pad + n)) elements.push_back(e);
}

void detail::RtcChannelState::release_elements() {
  for (GstElement* e : elements) {
    GstObject* parent = gst_object_get_parent(GST_OBJECT(e));
    // Still linked: closed by a dead transport, and the stream may still be
    // held up inside; the connection's teardown takes it along.
    if (parent && unlinked(e)) {
      gst_element_set_locked_state(e, TRUE);
      gst_element_set_state(e, GST_STATE_NULL);
      gst_bin_remove(GST_BIN(parent), e);
    }
    if (parent) gst_object_unref(parent);
    gst_object_unref(e);
  }
  elements.clear();
}

Result<Unit> detail::RtcChannelState::send(bool binary, std::string_view bytes) {
  auto state = ready_state();
  if (state != RTCDataChannelState::Open)
    return Err{detail::cat("the data channel is not open (", rtc_state_word(state), ")")};
  if (!binary && bytes.find('\0') != std::string_view::npos)
    return Err{"a text message cannot hold a NUL character"};
  const auto now = std::chrono::steady_clock::now();
  Result<Unit> out = Unit{};
  auto try_now = [&] {
    hand_on_held();
    if (!held.empty() || !fits(bytes.size())) return false;
    out = hand(binary, std::string(bytes), now);
    return true;
  };
  auto hold = [&] {
    held.push_back({binary, std::string(bytes), now});
    held_bytes += bytes.size();
  };
  if (auto p = peer.lock())
    detail::send_or_hold(p->send_path->hold, try_now, hold);
  else if (!try_now())
    hold();
  return out;
}

Result<Unit> detail::RtcChannelState::hand(bool binary, const std::string& bytes,
                                           std::chrono::steady_clock::time_point at) {
  GError* error = nullptr;
  gboolean ok = FALSE;
  if (binary) {
    GBytes* b = g_bytes_new(bytes.data(), bytes.size());
    ok = gst_webrtc_data_channel_send_data_full(channel, b, &error);
    g_bytes_unref(b);
  } else {
    ok = gst_webrtc_data_channel_send_string_full(channel, bytes.c_str(), &error);
  }
  if (!ok) {
    std::string t = detail::gerror_text(error, "the data channel refused the message");
    if (error) g_error_free(error);
    return Err{t};
  }
  note_handed(bytes.size(), at);
  return Unit{};
}

void detail::RtcChannelState::hand_on_held() {
  while (!held.empty() && fits(held.front().bytes.size())) {
    Held next = std::move(held.front());
    held.pop_front();
    held_bytes -= next.bytes.size();
    // Refused: the channel is no longer open, and nothing more will go.
    if (ready_state() != RTCDataChannelState::Open || !hand(next.binary, next.bytes, next.at)) {
      held.clear();
      held_bytes = 0;
    }
  }
}

void detail::RtcChannelState::note_handed(std::size_t bytes,
                                          std::chrono::steady_clock::time_point at) {
  // Sends this close together are one entry: a flood of small messages
  // does not grow the list, and the age read is off by at most this.
  constexpr auto together = std::chrono::milliseconds(10);
  // Owing nothing until now: the far side's clock starts with this send.
  if (handed <= acknowledged()) progress_at = at;
  handed += bytes;
  if (!unacknowledged.empty() && at - unacknowledged.back().at < together)
    unacknowledged.back().end = handed;
  else
    unacknowledged.push_back({handed, at});
}

bool detail::RtcChannelState::fits(std::size_t bytes) {
  const std::uint64_t owed = handed - std::min(handed, acknowledged());
  return owed == 0 || owed + bytes <= RTC_SEND_WINDOW;
}

std::optional<std::uint16_t> detail::RtcChannelState::stream_id() {
  if (stream < 0) g_object_get(channel, "id", &stream, nullptr);
  if (stream < 0) return std::nullopt;
  return static_cast<std::uint16_t>(stream);
}

std::uint64_t detail::RtcChannelState::acknowledged() {
  std::uint64_t acked = 0;
  auto p = peer.lock();
  if (!p)
    acked = handed;  // torn down: nothing is owed any more
  else if (auto id = stream_id())
    acked = p->send_path->counts.delivery.acknowledged(*id);
  while (!unacknowledged.empty() && unacknowledged.front().end <= acked) unacknowledged.pop_front();
  if (acked > acked_seen) {
    const auto now = std::chrono::steady_clock::now();
    // A pause just ended: the line was dark, or a packet was lost. What it
    // held back drains from here.
    if (now - progress_at >= RTC_ACK_PAUSE) flowing_since = now;
    acked_seen = acked;
    progress_at = now;
  }
  return acked;
}

void detail::RtcPeerState::hand_on_held() {
  bool holding = false;
  for (auto& c : channels) {
    c.state->hand_on_held();
    holding = holding || !c.state->held.empty();
  }
  send_path->hold.holding = holding;
}

asio::awaitable<void> detail::RtcChannelState::drain(std::shared_ptr<RtcChannelState> self,
                                                     bool later) {
  if (later) co_await asio::post(self->io, asio::use_awaitable);
  while (!self->queue.empty()) {
    ChannelEvent event = std::move(self->queue.front());
    self->queue.pop_front();
    try {
      if (std::holds_alternative<ChannelOpened>(event)) {
        // An open channel means a connection made: its failures are final.
        if (auto peer = self->peer.lock()) peer->ever_connected = true;
        if (self->onopen && !self->open_delivered && !self->close_delivered) {
          self->open_delivered = true;
          auto handler = self->onopen;
          handler();
        }
      } else if (auto* message = std::get_if<RtcMessage>(&event)) {
        if (self->onmessage && !self->close_delivered) {
          // The copy keeps the handler (and a coroutine lambda's captures)
          // alive for as long as its task runs.
          auto handler = self->onmessage;
          co_await handler(std::move(*message));
        }
      } else if (!self->close_delivered) {
        self->close_delivered = true;
        auto handler = std::move(self->onclose);
        self->drop_handlers();
        if (auto peer = self->peer.lock()) peer->forget(self.get());
        self->release_elements();
        if (handler) handler();
      }
    } catch (...) {
      // A failing handler ends its own task only; the channel carries on.
    }
  }
  self->draining = false;
}

RTCDataChannel::RTCDataChannel(std::shared_ptr<detail::RtcChannelState> s) : s_(std::move(s)) {}
RTCDataChannel::~RTCDataChannel() = default;

std::string RTCDataChannel::label() const { return s_->label; }
RTCDataChannelState RTCDataChannel::ready_state() const { return s_->ready_state(); }

std::size_t RTCDataChannel::buffered_amount() const {
  if (s_->detached) return 0;
  guint64 queued = 0;
  g_object_get(s_->channel, "buffered-amount", &queued, nullptr);
  return static_cast<std::size_t>(queued) + s_->held_bytes;
}

SendLag RTCDataChannel::send_lag() const {
  if (s_->detached) return {};
  const std::uint64_t acked = s_->acknowledged();
  const auto now = std::chrono::steady_clock::now();
  auto since = [&](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - t);
  };
  SendLag lag;
  if (!s_->unacknowledged.empty())
    lag.oldest = since(s_->unacknowledged.front().at);
  else if (!s_->held.empty())
    lag.oldest = since(s_->held.front().at);
  const bool owed = s_->handed > acked || !s_->held.empty();
  if (!owed || since(s_->progress_at) < RTC_ACK_PAUSE) lag.flowing = since(s_->flowing_since);
  return lag;
}

void RTCDataChannel::set_onopen(OpenHandler handler) {
  s_->onopen = std::move(handler);
  // A hub sets this from inside ondatachannel, before its message and close
  // handlers: they must all be in place when the open handler runs.
  if (s_->onopen && !s_->open_delivered && ready_state() == RTCDataChannelState::Open)
    s_->push(detail::ChannelOpened{}, true);
}
void RTCDataChannel::set_onmessage(MessageHandler handler) { s_->onmessage = std::move(handler); }
void RTCDataChannel::set_onclose(CloseHandler handler) { s_->onclose = std::move(handler); }

Result<Unit> RTCDataChannel::send_text(std::string_view text) { return s_->send(false, text); }

Result<Unit> RTCDataChannel::send_binary(std::string_view bytes) { return s_->send(true, bytes); }

void RTCDataChannel::close() {
  // What the transport has not taken yet stays behind: a peer let go for
  // falling behind hears the close after what is in flight, no later.
  s_->held.clear();
  s_->held_bytes = 0;
  if (s_->detached || s_->close_queued) return;
  auto state = s_->gst_state();
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) return;
  gst_webrtc_data_channel_close(s_->channel);
  s_->bound_closing();
}

}  // namespace qv
