#include "platform/webrtc/ice.hpp"

#include "platform/webrtc/gst_glue.hpp"

namespace qv {

namespace {

// An unanswered STUN server must not hold gathering up for long.
constexpr guint STUN_INITIAL_TIMEOUT_MS = 150;
constexpr guint STUN_MAX_RETRANSMISSIONS = 2;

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

}  // namespace

Result<std::optional<StunTarget>> detail::stun_target(const RTCConfiguration& configuration,
                                                      const RtcFactoryOptions& options) {
  std::optional<StunTarget> stun;
  for (const auto& server : configuration.ice_servers) {
    for (const auto& url : server.urls) {
      auto target = parse_stun_url(url);
      if (!target) return Err{cat("unreadable ICE server URL \"", url, "\"")};
      if (!stun) stun = std::move(target);
    }
  }
  if (options.stun_url_override) {
    stun.reset();
    const std::string& url = *options.stun_url_override;
    if (!url.empty()) {
      stun = parse_stun_url(url);
      if (!stun) return Err{cat("unreadable ICE server URL \"", url, "\"")};
    }
  }
  return stun;
}

// webrtcbin ignores "stun:host:port" and hangs on a name it cannot resolve,
// so it only ever gets "stun://address:port". It hands the server to its
// agent when it makes an ICE stream, so for a stream made already (the
// offer or the remote description came first) the agent is told directly.
void detail::set_stun_server(GstElement* webrtc, const std::string& address, std::uint16_t port) {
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

void detail::configure_ice(GstElement* webrtc, const RtcFactoryOptions& options) {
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

}  // namespace qv
