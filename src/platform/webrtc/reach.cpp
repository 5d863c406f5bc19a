// Reaching the far side through home routers, and the end of gathering.
//
// A router forgets a mapping that saw no reply after 30 s (Linux's default
// and many home routers'), and ICE stops checking after a second or so. The
// far side's player may paste our answer minutes later; its checks get in
// only while our router still has a mapping towards it. So until the
// connection is up, each of our sockets sends a STUN indication to the far
// side's candidates that the agent checks, each once per mapping lifetime
// (keep_open.hpp), and ICE failing in that time is not final
// (RtcPeerState::patient).
#include "platform/webrtc/reach.hpp"

#include <gio/gio.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <nice/agent.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/webrtc/gst_glue.hpp"
#include "platform/webrtc/keep_open.hpp"

namespace qv {

namespace {

using namespace std::chrono_literals;
using detail::RtcPeerState;
using PeerCtx = detail::SignalContext<RtcPeerState>;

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

// The far side's candidates as the agent holds them: those of the
// description it took, and any it has learnt from the far side's checks.
std::vector<detail::RemoteCandidate> agent_remote_candidates(GObject* agent) {
  std::vector<detail::RemoteCandidate> out;
  // One stream with max-bundle; its id is small.
  for (guint stream = 1; stream <= 4; ++stream) {
    GSList* list = nice_agent_get_remote_candidates(NICE_AGENT(agent), stream, 1);
    for (GSList* i = list; i; i = i->next) {
      auto* c = static_cast<NiceCandidate*>(i->data);
      sockaddr_storage address{};
      nice_address_copy_to_sockaddr(&c->addr, reinterpret_cast<sockaddr*>(&address));
      const bool udp = c->transport == NICE_CANDIDATE_TRANSPORT_UDP;
      if (address.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        out.push_back(
            {detail::endpoint_from_bytes(false, reinterpret_cast<const std::uint8_t*>(&a.sin_addr),
                                         ntohs(a.sin_port)),
             udp, c->priority});
      } else if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        out.push_back(
            {detail::endpoint_from_bytes(true, reinterpret_cast<const std::uint8_t*>(&a.sin6_addr),
                                         ntohs(a.sin6_port)),
             udp, c->priority});
      }
      nice_candidate_free(c);
    }
    g_slist_free(list);
  }
  return out;
}

// The directed broadcast addresses of this machine's networks.
std::vector<detail::Endpoint> local_broadcasts() {
  std::vector<detail::Endpoint> out;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return out;
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr ||
        i->ifa_broadaddr->sa_family != AF_INET)
      continue;
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr);
    out.push_back(
        detail::endpoint_from_bytes(false, reinterpret_cast<const std::uint8_t*>(&a->sin_addr), 0));
  }
  freeifaddrs(all);
  return out;
}

GSocketAddress* socket_address(const detail::Endpoint& e) {
  GInetAddress* address = g_inet_address_new_from_bytes(
      e.address.data(), e.v6 ? G_SOCKET_FAMILY_IPV6 : G_SOCKET_FAMILY_IPV4);
  GSocketAddress* out = g_inet_socket_address_new(address, e.port);
  g_object_unref(address);
  return out;
}

// From every socket of the agent to each target of its address family.
void send_keep_open(GObject* agent, const std::vector<detail::Endpoint>& targets) {
  if (targets.empty()) return;
  // A binding indication: nobody answers it, every ICE agent ignores it.
  guint8 indication[20] = {0x00, 0x11, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42};
  for (int i = 8; i < 20; ++i) indication[i] = static_cast<guint8>(g_random_int_range(0, 256));
  std::vector<GSocketAddress*> addresses;
  for (const auto& t : targets) addresses.push_back(socket_address(t));
  for (guint stream = 1; stream <= 4; ++stream) {
    GPtrArray* sockets = nice_agent_get_sockets(NICE_AGENT(agent), stream, 1);
    if (!sockets) continue;
    for (guint i = 0; i < sockets->len; ++i) {
      auto* socket = G_SOCKET(g_ptr_array_index(sockets, i));
      if (g_socket_get_socket_type(socket) != G_SOCKET_TYPE_DATAGRAM) continue;
      for (GSocketAddress* a : addresses) {
        if (g_socket_address_get_family(a) != g_socket_get_family(socket)) continue;
        (void)g_socket_send_to(socket, a, reinterpret_cast<const gchar*>(indication),
                               sizeof indication, nullptr, nullptr);
      }
    }
    g_ptr_array_unref(sockets);
  }
  for (GSocketAddress* a : addresses) g_object_unref(a);
}

asio::awaitable<void> keep_open(std::weak_ptr<RtcPeerState> weak) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The agent checks every pair now, which opens the mappings.
  detail::KeepOpenPace pace(std::chrono::steady_clock::now(), detail::KEEP_OPEN_INTERVAL);
  auto wake = std::chrono::steady_clock::now();
  for (;;) {
    {
      auto peer = weak.lock();
      if (!peer || peer->torn_down || !peer->patience_end) co_return;
      timer.expires_at(std::min(wake, *peer->patience_end));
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
    const auto now = std::chrono::steady_clock::now();
    auto targets =
        detail::keep_open_targets(agent_remote_candidates(peer->agent), local_broadcasts());
    send_keep_open(peer->agent, pace.due(targets, now));
    wake = pace.next(now);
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

void far_side_gone(RtcPeerState& p) {
  p.consent_gone = true;
  p.close_all_channels();
}

// Asks again once the far side has gone unheard for the lifetime of consent.
void recheck_consent(const std::shared_ptr<RtcPeerState>& p) {
  auto at = p->consent.recheck(p->send_path->last_heard());
  if (!at) return;
  auto timer = std::make_shared<asio::steady_timer>(p->io, *at);
  timer->async_wait([timer, w = std::weak_ptr<RtcPeerState>(p)](std::error_code ec) {
    auto p = w.lock();
    if (ec || !p || p->torn_down || p->consent_gone) return;
    if (p->consent.gone(std::chrono::steady_clock::now(), p->send_path->last_heard()))
      far_side_gone(*p);
  });
}

// libnice fails a connection whose far side stopped answering consent
// checks; once up, that is a lapse, and the far side may answer again.
void on_agent_component_state(GObject*, guint stream, guint component, guint state, gpointer data) {
  if (state != NICE_COMPONENT_STATE_FAILED) return;
  auto* ctx = static_cast<PeerCtx*>(data);
  asio::post(*ctx->io, [w = ctx->self, stream, component] {
    auto p = w.lock();
    if (!p || p->torn_down || !p->agent || !p->ever_connected || p->consent_gone) return;
    if (p->consent.lapsed(std::chrono::steady_clock::now(), p->send_path->last_heard())) {
      far_side_gone(*p);
      return;
    }
    recheck_consent(p);
    // The pair it had is put back in use: the agent then sends on it again
    // and takes the far side's answers, once its line is back.
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
    auto* agent = NICE_AGENT(p->agent);
    if (nice_agent_get_selected_pair(agent, stream, component, &local, &remote))
      nice_agent_set_selected_pair(agent, stream, component, local->foundation, remote->foundation);
  });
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
  peer->agent_signal_ids.push_back(connect_signal(peer->agent, "component-state-changed",
                                                  on_agent_component_state, peer->io, peer));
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
  if (dtls_failed() || consent_gone) return true;
  // Once up, only lapses of consent in a row end it (consent.hpp).
  return ice_failed() && !ever_connected && !patient();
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
