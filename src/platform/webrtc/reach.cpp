// Reaching the far side through home routers, and the end of gathering.
//
// A router forgets a mapping that saw no reply after 30 s (Linux's default;
// some forget sooner), and ICE stops checking after a second or so. The
// far side's player may paste our answer minutes later; its checks get in
// only while our router still has a mapping towards it. So until the
// connection is up, each of our sockets sends a STUN indication to every
// candidate of the far side every KEEP_OPEN_INTERVAL, and ICE failing in
// that time is not final (RtcPeerState::patient).
#include "platform/webrtc/reach.hpp"

#include <gio/gio.h>
#include <nice/agent.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/webrtc/gst_glue.hpp"

namespace qv {

namespace {

using namespace std::chrono_literals;
using detail::RtcPeerState;
using PeerCtx = detail::SignalContext<RtcPeerState>;

constexpr auto KEEP_OPEN_INTERVAL = 2s;
// After the agent has finished, webrtcbin may still be adding its last
// candidates to the description; it gets this long.
constexpr auto GATHER_SETTLE_LIMIT = 500ms;
constexpr auto GATHER_SETTLE_POLL = 2ms;

std::optional<std::string> sdp_of(GstElement* webrtc, const char* property) {
  auto d = detail::read_description(webrtc, property);
  if (!d) return std::nullopt;
  return std::move(d->sdp);
}

std::size_t candidate_lines(const std::string& sdp) {
  std::size_t n = 0;
  for (auto at = sdp.find("a=candidate:"); at != std::string::npos;
       at = sdp.find("a=candidate:", at + 1))
    ++n;
  return n;
}

// The UDP addresses of the description's candidates.
std::vector<GSocketAddress*> udp_candidates(const std::string& sdp) {
  std::vector<GSocketAddress*> out;
  for (auto at = sdp.find("a=candidate:"); at != std::string::npos;
       at = sdp.find("a=candidate:", at + 1)) {
    const std::string line = sdp.substr(at, sdp.find_first_of("\r\n", at) - at);
    // candidate:FOUNDATION COMPONENT TRANSPORT PRIORITY ADDRESS PORT typ ...
    gchar** f = g_strsplit(line.c_str(), " ", 8);
    if (g_strv_length(f) >= 6 && g_ascii_strcasecmp(f[2], "udp") == 0) {
      const auto port = g_ascii_strtoull(f[5], nullptr, 10);
      if (port > 0 && port <= 65535)
        if (GSocketAddress* a = g_inet_socket_address_new_from_string(f[4], guint(port)))
          out.push_back(a);
    }
    g_strfreev(f);
  }
  return out;
}

void send_keep_open(GObject* agent, const std::vector<GSocketAddress*>& targets) {
  // A binding indication: nobody answers it, every ICE agent ignores it.
  guint8 indication[20] = {0x00, 0x11, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42};
  for (int i = 8; i < 20; ++i) indication[i] = static_cast<guint8>(g_random_int_range(0, 256));
  // One stream with max-bundle; its id is small.
  for (guint stream = 1; stream <= 4; ++stream) {
    GPtrArray* sockets = nice_agent_get_sockets(NICE_AGENT(agent), stream, 1);
    if (!sockets) continue;
    for (guint i = 0; i < sockets->len; ++i) {
      auto* socket = G_SOCKET(g_ptr_array_index(sockets, i));
      if (g_socket_get_socket_type(socket) != G_SOCKET_TYPE_DATAGRAM) continue;
      for (GSocketAddress* a : targets) {
        if (g_socket_address_get_family(a) != g_socket_get_family(socket)) continue;
        (void)g_socket_send_to(socket, a, reinterpret_cast<const gchar*>(indication),
                               sizeof indication, nullptr, nullptr);
      }
    }
    g_ptr_array_unref(sockets);
  }
}

asio::awaitable<void> keep_open(std::weak_ptr<RtcPeerState> weak) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    {
      auto peer = weak.lock();
      if (!peer || peer->torn_down || !peer->patience_end) co_return;
      timer.expires_at(
          std::min(std::chrono::steady_clock::now() + KEEP_OPEN_INTERVAL, *peer->patience_end));
    }
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto peer = weak.lock();
    if (!peer || peer->torn_down || !peer->agent) co_return;
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(peer->webrtc, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) peer->ever_connected = true;
    if (peer->ever_connected) co_return;
    if (!peer->patient()) {
      // The wait is over: a failure now is final.
      if (peer->failed_for_good()) peer->close_all_channels();
      co_return;
    }
    auto remote = sdp_of(peer->webrtc, "remote-description");
    if (!remote) continue;
    auto targets = udp_candidates(*remote);
    send_keep_open(peer->agent, targets);
    for (GSocketAddress* a : targets) g_object_unref(a);
  }
}

asio::awaitable<void> settle_gathering(std::weak_ptr<RtcPeerState> weak) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + GATHER_SETTLE_LIMIT;
  for (;;) {
    timer.expires_after(GATHER_SETTLE_POLL);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto peer = weak.lock();
    if (!peer || peer->torn_down || peer->gathering_complete) co_return;
    peer->check_gathered();
    if (peer->gathering_complete) co_return;
    if (std::chrono::steady_clock::now() >= until) {
      // Nothing more will come from the agent.
      peer->complete_gathering();
      co_return;
    }
  }
}

// The agent's own news, in the order it gives them: each local candidate,
// then the end of gathering.
void on_agent_candidate(GObject*, gpointer, gpointer data) {
  auto* ctx = static_cast<PeerCtx*>(data);
  asio::post(*ctx->io, [w = ctx->self] {
    if (auto p = w.lock()) ++p->agent_candidates;
  });
}

void on_agent_gathering_done(GObject*, guint, gpointer data) {
  auto* ctx = static_cast<PeerCtx*>(data);
  asio::post(*ctx->io, [w = ctx->self] {
    if (auto p = w.lock()) {
      p->agent_done = true;
      p->check_gathered();
    }
  });
}

// webrtcbin has put one more candidate into the description.
void on_local_candidate(GstElement*, guint, gchar*, gpointer data) {
  auto* ctx = static_cast<PeerCtx*>(data);
  asio::post(*ctx->io, [w = ctx->self] {
    if (auto p = w.lock()) p->check_gathered();
  });
}

GstWebRTCDTLSTransportState dtls_state_of(GstElement* webrtc) {
  GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
  GstWebRTCSCTPTransport* sctp = nullptr;
  if (webrtc) g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
  if (!sctp) return state;
  GstWebRTCDTLSTransport* dtls = nullptr;
  g_object_get(sctp, "transport", &dtls, nullptr);
  gst_object_unref(sctp);
  if (dtls) {
    g_object_get(dtls, "state", &state, nullptr);
    gst_object_unref(dtls);
  }
  return state;
}

}  // namespace

void detail::watch_agent(const std::shared_ptr<RtcPeerState>& peer) {
  GObject* ice = nullptr;
  g_object_get(peer->webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
    g_object_get(ice, "agent", &peer->agent, nullptr);
  g_object_unref(ice);
  peer->signal_ids.push_back(
      connect_signal(peer->webrtc, "on-ice-candidate", on_local_candidate, peer->io, peer));
  if (!peer->agent) return;
  peer->agent_signal_ids.push_back(
      connect_signal(peer->agent, "new-candidate-full", on_agent_candidate, peer->io, peer));
  peer->agent_signal_ids.push_back(connect_signal(peer->agent, "candidate-gathering-done",
                                                  on_agent_gathering_done, peer->io, peer));
}

void detail::begin_reaching(const std::shared_ptr<RtcPeerState>& peer) {
  if (peer->patience_end || !sdp_of(peer->webrtc, "local-description") ||
      !sdp_of(peer->webrtc, "remote-description"))
    return;
  // Both sides' candidates are known: checks begin, and so does the wait.
  peer->patience_end = std::chrono::steady_clock::now() + peer->patience;
  asio::co_spawn(peer->io, keep_open(peer), asio::detached);
}

bool detail::RtcPeerState::patient() const {
  return !ever_connected && (!patience_end || std::chrono::steady_clock::now() < *patience_end);
}

bool detail::RtcPeerState::dtls_failed() const {
  return dtls_state_of(webrtc) == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED;
}

bool detail::RtcPeerState::ice_failed() const {
  if (!webrtc) return false;
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, "ice-connection-state", &ice, nullptr);
  return ice == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED ||
         (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED && !dtls_failed());
}

bool detail::RtcPeerState::failed_for_good() const {
  return dtls_failed() || (ice_failed() && !patient());
}

void detail::RtcPeerState::complete_gathering() {
  gathering_complete = true;
  fire_signals();
}

// webrtcbin's own "complete" can be lost, or come before its last candidate
// is in the description (two of its threads race). So gathering is complete
// once the agent has said it is done and the description holds every
// candidate the agent made; webrtcbin's report only prompts a look.
void detail::RtcPeerState::check_gathered() {
  if (torn_down || gathering_complete) return;
  auto local = sdp_of(webrtc, "local-description");
  const std::size_t listed = local ? candidate_lines(*local) : 0;
  const bool webrtcbin_done = gst_gathering_state() == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
  if ((agent_done || webrtcbin_done) && listed >= std::size_t(agent_candidates)) {
    complete_gathering();
  } else if (agent_done && !settling) {
    settling = true;
    asio::co_spawn(io, settle_gathering(weak_from_this()), asio::detached);
  }
}

}  // namespace qv
