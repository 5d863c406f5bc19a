// The WebRTC layer over webrtcbin. GStreamer calls us on its own threads;
// those callbacks only post to the connection's io_context, carrying weak
// references, so every object is used and destroyed on the network thread.
#define GST_USE_UNSTABLE_API
#include "platform/webrtc.hpp"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/stun_lookup.hpp"

namespace qv {

namespace {

using namespace std::chrono_literals;

// An unanswered STUN server must not hold gathering up for long.
constexpr guint STUN_INITIAL_TIMEOUT_MS = 150;
constexpr guint STUN_MAX_RETRANSMISSIONS = 2;
// webrtcbin answers every promise; this only guards against a lost one.
constexpr auto PROMISE_LIMIT = 10s;
// How often a close looks at its progress: the signs it waits for come on
// GStreamer's threads.
constexpr auto CLOSE_POLL = 2ms;

std::string cat(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

// ---- process-wide set-up ------------------------------------------------

std::once_flag g_init_once;
std::optional<std::string> g_init_error;

// webrtcbin makes its NiceAgent without consent freshness (RFC 7675), a
// property that can only be given at construction. Without it a vanished
// peer looks connected for 50 s and more; with it the pair fails 30 s after
// the last answered check. So our agents get it at construction.
using GConstructor = GObject* (*)(GType, guint, GObjectConstructParam*);
GConstructor g_nice_constructor = nullptr;

GObject* construct_nice_agent(GType type, guint n, GObjectConstructParam* params) {
  for (guint i = 0; i < n; ++i) {
    if (g_strcmp0(params[i].pspec->name, "consent-freshness") == 0 &&
        G_VALUE_HOLDS_BOOLEAN(params[i].value))
      g_value_set_boolean(params[i].value, TRUE);
  }
  return g_nice_constructor(type, n, params);
}

void ask_for_consent_freshness() {
  // Making one webrtcbin loads libnice and registers its agent type.
  GstElement* probe = gst_element_factory_make("webrtcbin", nullptr);
  if (probe) gst_object_unref(gst_object_ref_sink(probe));
  GType agent = g_type_from_name("NiceAgent");
  if (!agent) return;
  auto* klass = static_cast<GObjectClass*>(g_type_class_ref(agent));
  if (g_object_class_find_property(klass, "consent-freshness")) {
    g_nice_constructor = klass->constructor;
    klass->constructor = construct_nice_agent;
  }
  // The class stays referenced for the life of the process.
}

void init_gstreamer() {
  std::call_once(g_init_once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      g_init_error = cat("GStreamer could not start: ", error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return;
    }
    GstElementFactory* f = gst_element_factory_find("webrtcbin");
    if (!f) {
      g_init_error = "GStreamer has no webrtcbin (gstreamer1.0-plugins-bad is missing)";
      return;
    }
    gst_object_unref(f);
    ask_for_consent_freshness();
  });
}

std::mutex g_defaults_mutex;
std::optional<RtcFactoryOptions> g_defaults;

// Connections that carried a channel and are not torn down yet, so that the
// program's end can wait for their closes to go out. Never destroyed: a
// session's thread may still tear down while the process ends.
struct LiveConnections {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};
LiveConnections& live_connections() {
  static auto* live = new LiveConnections;
  return *live;
}

void live_add() {
  auto& live = live_connections();
  std::lock_guard lock(live.mutex);
  ++live.count;
}
void live_remove() {
  auto& live = live_connections();
  {
    std::lock_guard lock(live.mutex);
    --live.count;
  }
  live.changed.notify_all();
}

// ---- what a connection's transport sends ------------------------------------
//
// A channel's close is an SCTP stream reset: we ask, the far side answers and
// resets its own direction, which we answer in turn. Our channel is closed
// once the far side's reset has arrived, but a browser or aiortc hears the
// close only when our answer reaches it, and that answer still passes three
// queues (sctpenc, dtlsenc, nicesink) after our channel says closed. Tearing
// the pipeline down drops whatever they hold, so probes count what goes in
// and what reaches the network, and a close waits until they agree.

// RE-CONFIG chunks (RFC 6525): parameters 13 to 15, 17 and 18 ask for a
// reset, 16 answers one.
constexpr guint8 SCTP_RECONFIG = 130;
constexpr guint16 RECONFIG_ANSWER = 16;
constexpr guint8 DTLS_APPLICATION_DATA = 23;

struct ResetCount {
  unsigned asks = 0;
  unsigned answers = 0;
};

gsize be16(const guint8* p) { return (gsize{p[0]} << 8) | p[1]; }

ResetCount count_resets(const guint8* p, gsize n) {
  ResetCount r;
  gsize at = 12;  // the common header
  while (at + 4 <= n) {
    gsize length = be16(p + at + 2);
    if (length < 4 || length > n - at) break;
    if (p[at] == SCTP_RECONFIG) {
      const gsize end = at + length;
      gsize q = at + 4;
      while (q + 4 <= end) {
        auto type = be16(p + q);
        gsize size = be16(p + q + 2);
        if (size < 4 || size > end - q) break;
        if (type == RECONFIG_ANSWER)
          ++r.answers;
        else if (type >= 13 && type <= 18)
          ++r.asks;
        q += (size + 3) & ~gsize{3};
      }
    }
    at += (length + 3) & ~gsize{3};
  }
  return r;
}

// Each SCTP packet leaves as one DTLS application-data record.
unsigned count_records(const guint8* p, gsize n) {
  unsigned records = 0;
  for (gsize at = 0; at + 13 <= n; at += 13 + be16(p + at + 11))
    if (p[at] == DTLS_APPLICATION_DATA) ++records;
  return records;
}

}  // namespace

namespace detail {
// Counted on GStreamer's threads, read on the network thread.
struct SendPath {
  std::chrono::milliseconds reset_delay{0};
  std::atomic<std::uint64_t> sctp_out{0};    // packets sctpenc has sent on
  std::atomic<std::uint64_t> last_reset{0};  // the number of the last one asking or answering
  std::atomic<std::uint64_t> answers_out{0};
  std::atomic<std::uint64_t> asks_in{0};  // resets the far side asked for
  std::atomic<std::uint64_t> wire{0};     // packets handed to nicesink
};
}  // namespace detail

namespace {

using detail::SendPath;
using SendPathRef = std::shared_ptr<SendPath>;

void free_send_path(gpointer data) { delete static_cast<SendPathRef*>(data); }
void free_send_path_closure(gpointer data, GClosure*) { free_send_path(data); }

template <class F>
void each_buffer(GstPadProbeInfo* info, F f) {
  auto visit = [&](GstBuffer* b) {
    GstMapInfo m;
    if (!gst_buffer_map(b, &m, GST_MAP_READ)) return;
    f(m.data, m.size);
    gst_buffer_unmap(b, &m);
  };
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    visit(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0, n = gst_buffer_list_length(list); i < n; ++i)
      visit(gst_buffer_list_get(list, i));
  }
}

GstPadProbeReturn on_sctp_out(GstPad*, GstPadProbeInfo* info, gpointer data) {
  SendPath& path = **static_cast<SendPathRef*>(data);
  each_buffer(info, [&](const guint8* p, gsize n) {
    auto number = ++path.sctp_out;
    auto r = count_resets(p, n);
    if (r.asks + r.answers == 0) return;
    path.last_reset = number;  // first: whoever sees the answer sees this too
    path.answers_out += r.answers;
    if (path.reset_delay.count() > 0) std::this_thread::sleep_for(path.reset_delay);
  });
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_sctp_in(GstPad*, GstPadProbeInfo* info, gpointer data) {
  SendPath& path = **static_cast<SendPathRef*>(data);
  each_buffer(info, [&](const guint8* p, gsize n) { path.asks_in += count_resets(p, n).asks; });
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_wire(GstPad*, GstPadProbeInfo* info, gpointer data) {
  SendPath& path = **static_cast<SendPathRef*>(data);
  each_buffer(info, [&](const guint8* p, gsize n) { path.wire += count_records(p, n); });
  return GST_PAD_PROBE_OK;
}

const char* factory_name(GstElement* element) {
  GstElementFactory* f = gst_element_get_factory(element);
  return f ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)) : nullptr;
}

// webrtcbin makes its SCTP and ICE elements as it negotiates; each gets its
// probe as it joins the pipeline, before anything has passed it.
void watch_send_path(GstBin*, GstBin*, GstElement* element, gpointer data) {
  const char* name = factory_name(element);
  const char* pad_name = nullptr;
  GstPadProbeCallback probe = nullptr;
  if (g_strcmp0(name, "sctpenc") == 0) {
    pad_name = "src";
    probe = on_sctp_out;
  } else if (g_strcmp0(name, "sctpdec") == 0) {
    pad_name = "sink";
    probe = on_sctp_in;
  } else if (g_strcmp0(name, "nicesink") == 0) {
    pad_name = "sink";
    probe = on_wire;
  } else {
    return;
  }
  GstPad* pad = gst_element_get_static_pad(element, pad_name);
  if (!pad) return;
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      probe, new SendPathRef(*static_cast<SendPathRef*>(data)), free_send_path);
  gst_object_unref(pad);
}

// Fires once no packet is passing the pad any more, i.e. the last one counted
// has been sent.
struct IdleWait {
  std::atomic<int> pending{0};
};
using IdleWaitRef = std::shared_ptr<IdleWait>;

GstPadProbeReturn on_idle(GstPad*, GstPadProbeInfo*, gpointer data) {
  --(*static_cast<IdleWaitRef*>(data))->pending;
  return GST_PAD_PROBE_REMOVE;
}
void free_idle_wait(gpointer data) { delete static_cast<IdleWaitRef*>(data); }

// ---- small GStreamer helpers ----------------------------------------------

RTCSdpType from_gst_type(GstWebRTCSDPType t) {
  switch (t) {
    case GST_WEBRTC_SDP_TYPE_OFFER:
      return RTCSdpType::Offer;
    case GST_WEBRTC_SDP_TYPE_PRANSWER:
      return RTCSdpType::Pranswer;
    case GST_WEBRTC_SDP_TYPE_ANSWER:
      return RTCSdpType::Answer;
    case GST_WEBRTC_SDP_TYPE_ROLLBACK:
      return RTCSdpType::Rollback;
  }
  return RTCSdpType::Unspecified;
}

std::optional<GstWebRTCSDPType> to_gst_type(RTCSdpType t) {
  switch (t) {
    case RTCSdpType::Offer:
      return GST_WEBRTC_SDP_TYPE_OFFER;
    case RTCSdpType::Pranswer:
      return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case RTCSdpType::Answer:
      return GST_WEBRTC_SDP_TYPE_ANSWER;
    case RTCSdpType::Rollback:
      return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    case RTCSdpType::Unspecified:
      break;
  }
  return std::nullopt;
}

RTCSessionDescription from_gst_description(const GstWebRTCSessionDescription* d) {
  RTCSessionDescription out;
  out.type = from_gst_type(d->type);
  if (d->sdp) {
    gchar* text = gst_sdp_message_as_text(d->sdp);
    if (text) out.sdp = text;
    g_free(text);
  }
  return out;
}

// The parser accepts nearly anything and asserts on an empty text, so the
// text must at least look like SDP before it gets there.
RtcResult<GstWebRTCSessionDescription*> to_gst_description(const RTCSessionDescription& d) {
  auto type = to_gst_type(d.type);
  if (!type) return RtcError{"the session description has no type"};
  if (d.sdp.empty()) return RtcError{"the session description is empty"};
  if (!d.sdp.starts_with("v=0")) return RtcError{"the session description is not SDP"};
  if (d.sdp.find('\0') != std::string::npos) return RtcError{"the session description is not SDP"};
  GstSDPMessage* msg = nullptr;
  if (gst_sdp_message_new_from_text(d.sdp.c_str(), &msg) != GST_SDP_OK || !msg) {
    if (msg) gst_sdp_message_free(msg);
    return RtcError{"the session description is not SDP"};
  }
  return gst_webrtc_session_description_new(*type, msg);
}

std::string gerror_text(const GError* e, std::string_view fallback) {
  if (e && e->message && *e->message) return e->message;
  return std::string(fallback);
}

GstBusSyncReply drop_bus_message(GstBus*, GstMessage* message, gpointer) {
  gst_message_unref(message);
  return GST_BUS_DROP;
}

// User data of a GStreamer signal: where to post, and whom. Freed with the
// signal handler, never by the callback.
template <class State>
struct SignalContext {
  asio::io_context* io;
  std::weak_ptr<State> self;
  static void destroy(gpointer data, GClosure*) { delete static_cast<SignalContext*>(data); }
};

template <class State, class Callback>
gulong connect_signal(gpointer instance, const char* name, Callback callback, asio::io_context& io,
                      const std::shared_ptr<State>& self) {
  auto* ctx = new SignalContext<State>{&io, self};
  return g_signal_connect_data(instance, name, G_CALLBACK(callback), ctx,
                               &SignalContext<State>::destroy, GConnectFlags{});
}

// One reply of a GStreamer promise, carried to the network thread.
struct PromiseReply {
  GstPromiseResult result = GST_PROMISE_RESULT_PENDING;
  GstStructure* reply = nullptr;
  PromiseReply() = default;
  PromiseReply(const PromiseReply&) = delete;
  PromiseReply& operator=(const PromiseReply&) = delete;
  ~PromiseReply() {
    if (reply) gst_structure_free(reply);
  }
};

struct PromiseWait {
  explicit PromiseWait(asio::io_context& io) : io(io), timer(io) {}
  asio::io_context& io;
  asio::steady_timer timer;
  std::shared_ptr<PromiseReply> reply;  // set on the network thread
};

void on_promise_changed(GstPromise* promise, gpointer data) {
  auto wait = *static_cast<std::shared_ptr<PromiseWait>*>(data);
  auto reply = std::make_shared<PromiseReply>();
  reply->result = gst_promise_wait(promise);  // already settled: does not block
  if (reply->result == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* s = gst_promise_get_reply(promise);
    if (s) reply->reply = gst_structure_copy(s);
  }
  asio::post(wait->io, [wait, reply] {
    wait->reply = reply;
    wait->timer.cancel();
  });
}

void free_promise_data(gpointer data) { delete static_cast<std::shared_ptr<PromiseWait>*>(data); }

// Emits `action` with a fresh promise and waits for its reply.
// The connection's teardown settles every pending one as interrupted.
using PendingPromises = std::vector<std::weak_ptr<PromiseWait>>;

void interrupt_all(PendingPromises& pending) {
  for (auto& w : pending) {
    auto wait = w.lock();
    if (!wait || wait->reply) continue;
    wait->reply = std::make_shared<PromiseReply>();
    wait->reply->result = GST_PROMISE_RESULT_INTERRUPTED;
    wait->timer.cancel();
  }
  pending.clear();
}

template <class... Args>
asio::awaitable<RtcResult<std::shared_ptr<PromiseReply>>> await_promise(asio::io_context& io,
                                                                        PendingPromises& pending,
                                                                        GstElement* element,
                                                                        const char* action,
                                                                        Args... args) {
  auto wait = std::make_shared<PromiseWait>(io);
  std::erase_if(pending, [](auto& w) { return w.expired(); });
  pending.push_back(wait);
  wait->timer.expires_after(PROMISE_LIMIT);
  GstPromise* promise = gst_promise_new_with_change_func(
      on_promise_changed, new std::shared_ptr<PromiseWait>(wait), free_promise_data);
  g_signal_emit_by_name(element, action, args..., promise);
  gst_promise_unref(promise);
  while (!wait->reply) {
    std::error_code ec;
    co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (wait->reply) break;
    if (!ec) co_return RtcError{"WebRTC did not answer in time"};
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return RtcError{"cancelled"};
  }
  auto reply = wait->reply;
  if (reply->result != GST_PROMISE_RESULT_REPLIED) co_return RtcError{"the connection is closed"};
  if (reply->reply) {
    const GValue* error = gst_structure_get_value(reply->reply, "error");
    if (error && G_VALUE_HOLDS(error, G_TYPE_ERROR)) {
      co_return RtcError{gerror_text(static_cast<const GError*>(g_value_get_boxed(error)),
                                     "WebRTC reported an error")};
    }
  }
  co_return reply;
}

}  // namespace

std::string rtc_error_text(const RtcError& error) { return error.text; }

#if defined(__SANITIZE_ADDRESS__)
// Leaks that are the libraries' own, built in so that every sanitizer run of
// a binary with GStreamer in it has them without extra settings: GLib's quark
// table keeps its first block when it grows (its stack ends in g_malloc, so
// only the library can be named), and OpenSSL keeps the DTLS certificate's
// allocations to the end of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libcrypto.so\n";
}
#endif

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

RtcFactoryOptions rtc_loopback_options(std::string stun_url) {
  RtcFactoryOptions o;
  o.local_addresses = {"127.0.0.1"};
  o.stun_url_override = std::move(stun_url);
  return o;
}

void rtc_set_factory_defaults(RtcFactoryOptions options) {
  std::lock_guard lock(g_defaults_mutex);
  g_defaults = std::move(options);
}

bool rtc_wait_for_closes(std::chrono::milliseconds limit) {
  auto& live = live_connections();
  std::unique_lock lock(live.mutex);
  return live.changed.wait_for(lock, limit, [&] { return live.count == 0; });
}

// ---- shared state -----------------------------------------------------------

namespace detail {

struct RtcFactoryState {
  RtcFactoryOptions options;
};

struct RtcSignalState {
  explicit RtcSignalState(asio::io_context& io)
      : timer(io, asio::steady_timer::time_point::max()) {}
  bool fired = false;
  asio::steady_timer timer;
  void fire() {
    if (fired) return;
    fired = true;
    timer.cancel();
  }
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

struct RtcChannelState : std::enable_shared_from_this<RtcChannelState> {
  RtcChannelState(asio::io_context& io, GstWebRTCDataChannel* channel) : io(io), channel(channel) {
    gchar* l = nullptr;
    g_object_get(channel, "label", &l, nullptr);
    if (l) label = l;
    g_free(l);
  }
  ~RtcChannelState() {
    detach();
    g_object_unref(channel);
  }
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

  void connect();  // on whatever thread the channel appears
  void detach() {
    for (gulong id : signal_ids) g_signal_handler_disconnect(channel, id);
    signal_ids.clear();
    detached = true;
  }
  GstWebRTCDataChannelState gst_state() const {
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &s, nullptr);
    return s;
  }
  RTCDataChannelState ready_state() const {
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

  // `later`: the handlers run only once the caller's work has yielded, even
  // when it runs on the io_context already (co_spawn would run them inline).
  void push(ChannelEvent event, bool later = false) {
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
  void close_from_transport() {
    if (close_queued) return;
    if (!detached && gst_state() != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED)
      gst_webrtc_data_channel_close(channel);
    push(ChannelClosed{});
  }
  void drop_handlers() {
    onopen = nullptr;
    onmessage = nullptr;
    onclose = nullptr;
  }
  static asio::awaitable<void> drain(std::shared_ptr<RtcChannelState> self, bool later);
};

inline HandlerGuard::~HandlerGuard() {
  if (state) state->drop_handlers();
}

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
  std::vector<Channel> channels;  // until they close
  std::vector<std::weak_ptr<RtcSignalState>> signals;
  std::function<void(std::shared_ptr<RTCDataChannel>)> ondatachannel;
  PendingPromises promises;
  // A STUN host whose address is still being looked up; the address is
  // waited for only just before gathering, at the local description.
  std::optional<StunTarget> stun_pending;
  std::shared_ptr<SendPath> send_path = std::make_shared<SendPath>();
  bool live = false;  // counted among the process's connections with channels

  GstWebRTCICEGatheringState gst_gathering_state() const {
    GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    if (webrtc) g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
    return s;
  }
  void fire_signals() {
    for (auto& w : signals)
      if (auto s = w.lock()) s->fire();
    signals.clear();
  }
  std::shared_ptr<RTCDataChannel> adopt(std::shared_ptr<RtcChannelState> channel) {
    channel->peer = weak_from_this();
    if (!live) {
      live = true;
      live_add();
    }
    auto handle = std::make_shared<RTCDataChannel>(channel);
    channels.push_back({handle, std::move(channel)});
    return handle;
  }
  void forget(const RtcChannelState* channel);
  // A dead transport closes every channel: the game hears of a peer that
  // vanished only through its channel.
  void close_all_channels() {
    auto list = channels;
    for (auto& c : list) c.state->close_from_transport();
  }
  std::vector<std::shared_ptr<RtcChannelState>> open_channel_states() const;
  void close_channels_for_teardown(std::vector<std::shared_ptr<RtcChannelState>>& waiting);
  bool transport_gone() const;
  bool close_said(const std::vector<std::shared_ptr<RtcChannelState>>& waiting) const;
  IdleWaitRef wait_for_idle_wire() const;
  void teardown();
};

}  // namespace detail

// ---- channels -----------------------------------------------------------------

namespace {

using detail::RtcChannelState;
using detail::RtcPeerState;
using ChannelCtx = SignalContext<RtcChannelState>;
using PeerCtx = SignalContext<RtcPeerState>;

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

void detail::RtcChannelState::connect() {
  auto self = shared_from_this();
  signal_ids.push_back(connect_signal(channel, "on-open", on_channel_open, io, self));
  signal_ids.push_back(connect_signal(channel, "on-close", on_channel_close, io, self));
  signal_ids.push_back(connect_signal(channel, "on-message-string", on_channel_string, io, self));
  signal_ids.push_back(connect_signal(channel, "on-message-data", on_channel_data, io, self));
}

asio::awaitable<void> detail::RtcChannelState::drain(std::shared_ptr<RtcChannelState> self,
                                                     bool later) {
  if (later) co_await asio::post(self->io, asio::use_awaitable);
  while (!self->queue.empty()) {
    ChannelEvent event = std::move(self->queue.front());
    self->queue.pop_front();
    try {
      if (std::holds_alternative<ChannelOpened>(event)) {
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

void RTCDataChannel::set_onopen(OpenHandler handler) {
  s_->onopen = std::move(handler);
  // A hub sets this from inside ondatachannel, before its message and close
  // handlers: they must all be in place when the open handler runs.
  if (s_->onopen && !s_->open_delivered && ready_state() == RTCDataChannelState::Open)
    s_->push(detail::ChannelOpened{}, true);
}
void RTCDataChannel::set_onmessage(MessageHandler handler) { s_->onmessage = std::move(handler); }
void RTCDataChannel::set_onclose(CloseHandler handler) { s_->onclose = std::move(handler); }

RtcResult<Unit> RTCDataChannel::send_text(std::string_view text) {
  auto state = ready_state();
  if (state != RTCDataChannelState::Open)
    return RtcError{cat("the data channel is not open (", rtc_state_word(state), ")")};
  if (text.find('\0') != std::string_view::npos)
    return RtcError{"a text message cannot hold a NUL character"};
  std::string copy(text);
  GError* error = nullptr;
  if (!gst_webrtc_data_channel_send_string_full(s_->channel, copy.c_str(), &error)) {
    std::string t = gerror_text(error, "the data channel refused the message");
    if (error) g_error_free(error);
    return RtcError{t};
  }
  return Unit{};
}

RtcResult<Unit> RTCDataChannel::send_binary(std::string_view bytes) {
  auto state = ready_state();
  if (state != RTCDataChannelState::Open)
    return RtcError{cat("the data channel is not open (", rtc_state_word(state), ")")};
  GBytes* b = g_bytes_new(bytes.data(), bytes.size());
  GError* error = nullptr;
  gboolean ok = gst_webrtc_data_channel_send_data_full(s_->channel, b, &error);
  g_bytes_unref(b);
  if (!ok) {
    std::string t = gerror_text(error, "the data channel refused the message");
    if (error) g_error_free(error);
    return RtcError{t};
  }
  return Unit{};
}

asio::awaitable<RtcResult<Unit>> RTCDataChannel::send(std::string text) {
  co_return send_text(text);
}

void RTCDataChannel::close() {
  if (s_->detached || s_->close_queued) return;
  auto state = s_->gst_state();
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) return;
  gst_webrtc_data_channel_close(s_->channel);
}

// ---- peer connections -------------------------------------------------------

namespace {

void on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer data) {
  auto* ctx = static_cast<PeerCtx*>(data);
  GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
  if (s != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
  asio::post(*ctx->io, [w = ctx->self] {
    if (auto p = w.lock()) {
      p->gathering_complete = true;
      p->fire_signals();
    }
  });
}

void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
  auto* ctx = static_cast<PeerCtx*>(data);
  GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &s, nullptr);
  GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "ice-connection-state", &ice, nullptr);
  if (s != GST_WEBRTC_PEER_CONNECTION_STATE_FAILED && ice != GST_WEBRTC_ICE_CONNECTION_STATE_FAILED)
    return;
  asio::post(*ctx->io, [w = ctx->self] {
    if (auto p = w.lock()) p->close_all_channels();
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
    if (!p || p->torn_down) {
      state->detach();
      gst_webrtc_data_channel_close(state->channel);
      return;
    }
    auto handle = p->adopt(state);
    if (auto handler = p->ondatachannel) handler(handle);
  });
}

// webrtcbin's ICE object and its NiceAgent (each a new reference, or null).
GObject* ice_of(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  return ice;
}
GObject* nice_agent_of(GObject* ice) {
  GObject* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
    g_object_get(ice, "agent", &agent, nullptr);
  return agent;
}

// webrtcbin ignores "stun:host:port" and hangs on a name it cannot resolve,
// so it only ever gets "stun://address:port". It hands the server to its
// agent when it makes an ICE stream, so for a stream made already (the
// offer or the remote description came first) the agent is told directly.
void set_stun_server(GstElement* webrtc, const std::string& address, std::uint16_t port) {
  bool v6 = address.find(':') != std::string::npos;
  auto uri = cat("stun://", v6 ? cat("[", address, "]") : address, cat(":", std::to_string(port)));
  g_object_set(webrtc, "stun-server", uri.c_str(), nullptr);
  GObject* ice = ice_of(webrtc);
  if (!ice) return;
  if (GObject* agent = nice_agent_of(ice)) {
    g_object_set(agent, "stun-server", address.c_str(), "stun-server-port", guint{port}, nullptr);
    g_object_unref(agent);
  }
  g_object_unref(ice);
}

void configure_ice(GstElement* webrtc, const RtcFactoryOptions& options) {
  GObject* ice = ice_of(webrtc);
  if (!ice) return;
  g_object_set(ice, "ice-tcp", FALSE, nullptr);
  for (const auto& address : options.local_addresses) {
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
  }
  if (GObject* agent = nice_agent_of(ice)) {
    // No UPnP: it would multicast to the LAN. Keep-alive checks make a
    // vanished peer fail the connection instead of looking connected.
    g_object_set(agent, "upnp", FALSE, "keepalive-conncheck", TRUE, "stun-initial-timeout",
                 STUN_INITIAL_TIMEOUT_MS, "stun-max-retransmissions", STUN_MAX_RETRANSMISSIONS,
                 nullptr);
    g_object_unref(agent);
  }
  g_object_unref(ice);
}

}  // namespace

void detail::RtcPeerState::forget(const RtcChannelState* channel) {
  std::erase_if(channels, [&](const Channel& c) { return c.state.get() == channel; });
}

std::vector<std::shared_ptr<detail::RtcChannelState>> detail::RtcPeerState::open_channel_states()
    const {
  std::vector<std::shared_ptr<RtcChannelState>> out;
  for (auto& c : channels) {
    if (!c.state->detached && c.state->gst_state() == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
      out.push_back(c.state);
  }
  return out;
}

// Whether every open channel has handed its queued messages to the
// transport: a close resets the stream and would drop what is still queued.
bool channels_flushed(const std::vector<std::shared_ptr<detail::RtcChannelState>>& open) {
  for (const auto& c : open) {
    guint64 queued = 0;
    g_object_get(c->channel, "buffered-amount", &queued, nullptr);
    if (queued > 0) return false;
  }
  return true;
}

void detail::RtcPeerState::close_channels_for_teardown(
    std::vector<std::shared_ptr<RtcChannelState>>& waiting) {
  waiting.clear();
  for (auto& c : channels) {
    if (c.state->detached) continue;
    auto state = c.state->gst_state();
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN ||
        state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING)
      waiting.push_back(c.state);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED)
      gst_webrtc_data_channel_close(c.state->channel);
  }
}

// Nothing can leave any more: the connection, its DTLS session or its SCTP
// association ended.
bool detail::RtcPeerState::transport_gone() const {
  if (!webrtc) return true;
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, "ice-connection-state", &ice, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
      state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED ||
      ice == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED ||
      ice == GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED)
    return true;
  GstWebRTCSCTPTransport* sctp = nullptr;
  g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
  if (!sctp) return false;
  GstWebRTCSCTPTransportState sctp_state = GST_WEBRTC_SCTP_TRANSPORT_STATE_NEW;
  GstWebRTCDTLSTransport* dtls = nullptr;
  g_object_get(sctp, "state", &sctp_state, "transport", &dtls, nullptr);
  gst_object_unref(sctp);
  GstWebRTCDTLSTransportState dtls_state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
  if (dtls) {
    g_object_get(dtls, "state", &dtls_state, nullptr);
    gst_object_unref(dtls);
  }
  return sctp_state == GST_WEBRTC_SCTP_TRANSPORT_STATE_CLOSED ||
         dtls_state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED ||
         dtls_state == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED;
}

// Whether the far side has reset every channel we are closing (its answer to
// our reset) and every answer we owe it has been handed to the network.
bool detail::RtcPeerState::close_said(
    const std::vector<std::shared_ptr<RtcChannelState>>& waiting) const {
  if (transport_gone()) return true;
  for (const auto& c : waiting)
    if (!c->detached && c->gst_state() != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) return false;
  const SendPath& path = *send_path;
  const auto asked = path.asks_in.load();
  if (path.answers_out.load() < asked) return false;
  return path.wire.load() >= path.last_reset.load();
}

// Counted packets reach nicesink just before it sends them; this waits
// for the send itself.
IdleWaitRef detail::RtcPeerState::wait_for_idle_wire() const {
  auto wait = std::make_shared<IdleWait>();
  if (!webrtc) return wait;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc));
  GValue item = G_VALUE_INIT;
  for (bool more = true; more;) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        if (g_strcmp0(factory_name(element), "nicesink") == 0) {
          if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
            ++wait->pending;
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_IDLE, on_idle, new IdleWaitRef(wait),
                              free_idle_wait);
            gst_object_unref(pad);
          }
        }
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(it);
        break;
      default:
        more = false;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return wait;
}

namespace detail {
// One close, a step at a time, so that close() can await it and the
// destructor block on it: let queued messages out, reset the channels,
// wait for the far side's resets and our answers to leave, all within
// RTC_CLOSE_LIMIT.
class CloseRun {
 public:
  explicit CloseRun(RtcPeerState& peer)
      : peer_(peer),
        deadline_(std::chrono::steady_clock::now() + RTC_CLOSE_LIMIT),
        open_(peer.open_channel_states()) {}

  // True once there is nothing more to wait for.
  bool step() {
    if (peer_.torn_down) return true;
    const bool late = std::chrono::steady_clock::now() >= deadline_;
    switch (stage_) {
      case Stage::Flushing:
        if (!late && !channels_flushed(open_)) return false;
        peer_.close_channels_for_teardown(waiting_);
        stage_ = Stage::Resetting;
        [[fallthrough]];
      case Stage::Resetting:
        if (late) return true;
        if (!peer_.close_said(waiting_)) return false;
        idle_ = peer_.wait_for_idle_wire();
        stage_ = Stage::Leaving;
        [[fallthrough]];
      case Stage::Leaving:
        return late || idle_->pending.load() <= 0;
    }
    return true;
  }

 private:
  enum class Stage { Flushing, Resetting, Leaving };
  RtcPeerState& peer_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<std::shared_ptr<RtcChannelState>> open_, waiting_;
  Stage stage_ = Stage::Flushing;
  IdleWaitRef idle_;
};
}  // namespace detail

void detail::RtcPeerState::teardown() {
  if (torn_down) return;
  torn_down = true;
  if (webrtc) {
    for (gulong id : signal_ids) g_signal_handler_disconnect(webrtc, id);
    signal_ids.clear();
  }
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
    webrtc = nullptr;
  }
  // The channels' last news: closed, run later on the network thread.
  for (auto& c : list) c.state->push(ChannelClosed{});
  ondatachannel = nullptr;
  fire_signals();
  interrupt_all(promises);
  if (live) {
    live = false;
    live_remove();
  }
}

RTCPeerConnection::RTCPeerConnection(std::shared_ptr<detail::RtcPeerState> s) : s_(std::move(s)) {}

RTCPeerConnection::~RTCPeerConnection() {
  if (!s_) return;  // a stand-in
  detail::CloseRun run(*s_);
  while (!run.step()) std::this_thread::sleep_for(CLOSE_POLL);
  s_->teardown();
}

asio::awaitable<RtcResult<Unit>> RTCPeerConnection::close() {
  if (s_->torn_down) co_return Unit{};
  auto keep = s_;
  asio::steady_timer timer(keep->io);
  detail::CloseRun run(*keep);
  while (!run.step()) {
    timer.expires_after(CLOSE_POLL);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  keep->teardown();
  co_return Unit{};
}

asio::awaitable<RtcResult<RTCSessionDescription>> RTCPeerConnection::create_offer() {
  if (s_->torn_down) co_return RtcError{"the connection is closed"};
  auto keep = s_;
  auto reply = co_await await_promise(keep->io, keep->promises, keep->webrtc, "create-offer",
                                      static_cast<GstStructure*>(nullptr));
  if (!reply) co_return reply.error();
  GstWebRTCSessionDescription* d = nullptr;
  if (!reply.value()->reply ||
      !gst_structure_get(reply.value()->reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d,
                         nullptr) ||
      !d)
    co_return RtcError{"WebRTC made no offer"};
  auto out = from_gst_description(d);
  gst_webrtc_session_description_free(d);
  co_return out;
}

asio::awaitable<RtcResult<RTCSessionDescription>> RTCPeerConnection::create_answer() {
  if (s_->torn_down) co_return RtcError{"the connection is closed"};
  auto keep = s_;
  auto reply = co_await await_promise(keep->io, keep->promises, keep->webrtc, "create-answer",
                                      static_cast<GstStructure*>(nullptr));
  if (!reply) co_return reply.error();
  GstWebRTCSessionDescription* d = nullptr;
  if (!reply.value()->reply ||
      !gst_structure_get(reply.value()->reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d,
                         nullptr) ||
      !d)
    co_return RtcError{"WebRTC made no answer"};
  auto out = from_gst_description(d);
  gst_webrtc_session_description_free(d);
  co_return out;
}

namespace {
asio::awaitable<RtcResult<Unit>> apply_description(std::shared_ptr<detail::RtcPeerState> peer,
                                                   bool local, RTCSessionDescription description) {
  const char* action = local ? "set-local-description" : "set-remote-description";
  if (peer->torn_down) co_return RtcError{"the connection is closed"};
  auto d = to_gst_description(description);
  if (!d) co_return d.error();
  if (local && peer->stun_pending) {
    auto target = *std::exchange(peer->stun_pending, std::nullopt);
    auto address = co_await stun_lookups().address(target.host);
    if (peer->torn_down) {
      gst_webrtc_session_description_free(d.value());
      co_return RtcError{"the connection is closed"};
    }
    if (address) set_stun_server(peer->webrtc, *address, target.port);
  }
  auto reply = co_await await_promise(peer->io, peer->promises, peer->webrtc, action, d.value());
  gst_webrtc_session_description_free(d.value());
  if (!reply) co_return reply.error();
  co_return Unit{};
}
}  // namespace

asio::awaitable<RtcResult<Unit>> RTCPeerConnection::set_local_description(
    RTCSessionDescription description) {
  return apply_description(s_, true, std::move(description));
}

asio::awaitable<RtcResult<Unit>> RTCPeerConnection::set_remote_description(
    RTCSessionDescription description) {
  return apply_description(s_, false, std::move(description));
}

namespace {
std::optional<RTCSessionDescription> read_description(GstElement* webrtc, const char* property) {
  if (!webrtc) return std::nullopt;
  GstWebRTCSessionDescription* d = nullptr;
  g_object_get(webrtc, property, &d, nullptr);
  if (!d) return std::nullopt;
  auto out = from_gst_description(d);
  gst_webrtc_session_description_free(d);
  return out;
}
}  // namespace

std::optional<RTCSessionDescription> RTCPeerConnection::local_description() const {
  return read_description(s_->webrtc, "local-description");
}

std::optional<RTCSessionDescription> RTCPeerConnection::remote_description() const {
  return read_description(s_->webrtc, "remote-description");
}

RtcResult<std::shared_ptr<RTCDataChannel>> RTCPeerConnection::create_data_channel(
    std::string_view label) {
  if (s_->torn_down) return RtcError{"the connection is closed"};
  std::string l(label);
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(s_->webrtc, "create-data-channel", l.c_str(),
                        static_cast<GstStructure*>(nullptr), &channel);
  if (!channel) return RtcError{"WebRTC made no data channel"};
  auto state = std::make_shared<detail::RtcChannelState>(s_->io, channel);
  state->connect();
  return s_->adopt(state);
}

void RTCPeerConnection::set_ondatachannel(
    std::function<void(std::shared_ptr<RTCDataChannel>)> handler) {
  if (s_->torn_down) return;
  s_->ondatachannel = std::move(handler);
}

RtcGatheringSignal RTCPeerConnection::gathering_complete_signal() {
  auto signal = std::make_shared<detail::RtcSignalState>(s_->io);
  if (s_->torn_down || s_->gathering_complete ||
      s_->gst_gathering_state() == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
    signal->fire();
  } else {
    std::erase_if(s_->signals, [](auto& w) { return w.expired(); });
    s_->signals.push_back(signal);
  }
  return RtcGatheringSignal(signal);
}

RTCIceGatheringState RTCPeerConnection::ice_gathering_state() const {
  switch (s_->gst_gathering_state()) {
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return RTCIceGatheringState::Gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return RTCIceGatheringState::Complete;
    default:
      return RTCIceGatheringState::New;
  }
}

RTCPeerConnectionState RTCPeerConnection::connection_state() const {
  if (s_->torn_down || !s_->webrtc) return RTCPeerConnectionState::Closed;
  GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(s_->webrtc, "connection-state", &s, nullptr);
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return RTCPeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return RTCPeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return RTCPeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return RTCPeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return RTCPeerConnectionState::Closed;
    default:
      return RTCPeerConnectionState::New;
  }
}

RtcGatheringSignal rtc_gathering_complete_signal(RTCPeerConnection& connection) {
  return connection.gathering_complete_signal();
}

RtcGatheringSignal RtcGatheringSignal::unfired(asio::io_context& io) {
  return RtcGatheringSignal(std::make_shared<detail::RtcSignalState>(io));
}

bool RtcGatheringSignal::fired() const { return !s_ || s_->fired; }

void RtcGatheringSignal::fire() {
  if (s_) s_->fire();
}

asio::awaitable<void> RtcGatheringSignal::wait() {
  auto s = s_;
  while (s && !s->fired) {
    std::error_code ec;
    co_await s->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return;
  }
}

// ---- the factory ----------------------------------------------------------------

namespace {

// The STUN server connections of this configuration use: the first URL of
// the configuration (every one must be readable), or the override.
RtcResult<std::optional<StunTarget>> stun_target(const RTCConfiguration& configuration,
                                                 const RtcFactoryOptions& options) {
  std::optional<StunTarget> stun;
  for (const auto& server : configuration.ice_servers) {
    for (const auto& url : server.urls) {
      auto target = parse_stun_url(url);
      if (!target) return RtcError{cat("unreadable ICE server URL \"", url, "\"")};
      if (!stun) stun = std::move(target);
    }
  }
  if (options.stun_url_override) {
    stun.reset();
    const std::string& url = *options.stun_url_override;
    if (!url.empty()) {
      stun = parse_stun_url(url);
      if (!stun) return RtcError{cat("unreadable ICE server URL \"", url, "\"")};
    }
  }
  return stun;
}

RtcFactoryOptions default_factory_options() {
  std::lock_guard lock(g_defaults_mutex);
  return g_defaults.value_or(RtcFactoryOptions{});
}

}  // namespace

void rtc_prepare_ice_servers(const RTCConfiguration& configuration,
                             const std::optional<RtcFactoryOptions>& options) {
  auto stun = stun_target(configuration, options ? *options : default_factory_options());
  if (stun && stun.value() && !is_numeric_address(stun.value()->host))
    stun_lookups().begin(stun.value()->host);
}

RtcFactory::RtcFactory(RtcFactoryOptions options)
    : s_(std::make_shared<detail::RtcFactoryState>()) {
  s_->options = std::move(options);
  init_gstreamer();
}

RtcFactory::~RtcFactory() = default;

const RtcFactoryOptions& RtcFactory::options() const { return s_->options; }

std::shared_ptr<RtcFactory> rtc_factory_new(RtcFactoryOptions options) {
  return std::make_shared<RtcFactory>(std::move(options));
}

std::shared_ptr<RtcFactory> rtc_factory_new() { return rtc_factory_new(default_factory_options()); }

asio::awaitable<RtcResult<std::shared_ptr<RTCPeerConnection>>> RtcFactory::new_peer_connection(
    RTCConfiguration configuration, asio::io_context& io) {
  if (g_init_error) co_return RtcError{*g_init_error};
  auto factory = s_;  // the task may outlive this handle

  auto stun = stun_target(configuration, factory->options);
  if (!stun) co_return stun.error();
  auto peer = std::make_shared<detail::RtcPeerState>(io);
  peer->pipeline = gst_pipeline_new(nullptr);
  peer->webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!peer->pipeline || !peer->webrtc) {
    if (peer->webrtc) gst_object_unref(peer->webrtc);
    peer->webrtc = nullptr;
    co_return RtcError{"GStreamer could not make webrtcbin"};
  }
  peer->send_path->reset_delay = factory->options.reset_delay;
  g_signal_connect_data(peer->pipeline, "deep-element-added", G_CALLBACK(watch_send_path),
                        new SendPathRef(peer->send_path), free_send_path_closure, GConnectFlags{});
  gst_bin_add(GST_BIN(peer->pipeline), peer->webrtc);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(peer->pipeline));
  gst_bus_set_sync_handler(bus, drop_bus_message, nullptr, nullptr);
  gst_object_unref(bus);

  g_object_set(peer->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (auto& target = stun.value()) {
    if (is_numeric_address(target->host)) {
      set_stun_server(peer->webrtc, target->host, target->port);
    } else {
      // Most often known or on its way already; wait for it no sooner than needed.
      stun_lookups().begin(target->host);
      peer->stun_pending = std::move(target);
    }
  }
  configure_ice(peer->webrtc, factory->options);

  peer->signal_ids.push_back(
      connect_signal(peer->webrtc, "notify::ice-gathering-state", on_gathering_state, io, peer));
  peer->signal_ids.push_back(
      connect_signal(peer->webrtc, "notify::connection-state", on_connection_state, io, peer));
  peer->signal_ids.push_back(
      connect_signal(peer->webrtc, "notify::ice-connection-state", on_connection_state, io, peer));
  peer->signal_ids.push_back(
      connect_signal(peer->webrtc, "on-data-channel", on_data_channel, io, peer));

  if (gst_element_set_state(peer->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    co_return RtcError{"GStreamer could not start the connection"};
  co_return std::make_shared<RTCPeerConnection>(peer);
}

}  // namespace qv
