// The factory: the process's defaults and the making of one connection, a
// pipeline holding one webrtcbin.
#include <mutex>

#include "platform/webrtc/gst_glue.hpp"
#include "platform/webrtc/ice.hpp"
#include "platform/webrtc/process.hpp"
#include "platform/webrtc/state.hpp"

namespace qv {

namespace {

// Serializes rtc_set_factory_defaults and default_factory_options.
std::mutex g_defaults_mutex;
// Empty until rtc_set_factory_defaults runs; readers then get a default-built RtcFactoryOptions.
std::optional<RtcFactoryOptions> g_defaults;

RtcFactoryOptions default_factory_options() {
  std::lock_guard lock(g_defaults_mutex);
  // Returns a copy, so later changes to the defaults do not reach options already handed out.
  return g_defaults.value_or(RtcFactoryOptions{});
}

}  // namespace

std::chrono::milliseconds rtc_ice_patience(const RtcFactoryOptions& options) {
  return options.ice_patience.value_or(RTC_ICE_PATIENCE);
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

void rtc_prepare_ice_servers(const RTCConfiguration& configuration,
                             const std::optional<RtcFactoryOptions>& options) {
  // Without explicit options, the process defaults choose the STUN target, as they would for a
  // factory made by rtc_factory_new().
  auto stun = detail::stun_target(configuration, options ? *options : default_factory_options());
  // Starts the lookup of a named STUN host early. An unreadable target, no target or a numeric
  // address needs no lookup.
  if (stun && stun.value() && !is_numeric_address(stun.value()->host))
    stun_lookups().begin(stun.value()->host);
}

RtcFactory::RtcFactory(RtcFactoryOptions options)
    : s_(std::make_shared<detail::RtcFactoryState>()) {
  s_->options = std::move(options);
  // new_peer_connection refuses to run while detail::gstreamer_error() holds an error.
  detail::init_gstreamer();
}

RtcFactory::~RtcFactory() = default;

std::shared_ptr<RtcFactory> rtc_factory_new(RtcFactoryOptions options) {
  return std::make_shared<RtcFactory>(std::move(options));
}

// Reads the defaults at the moment of the call; later calls to rtc_set_factory_defaults do not
// change this factory.
std::shared_ptr<RtcFactory> rtc_factory_new() { return rtc_factory_new(default_factory_options()); }

asio::awaitable<Result<std::shared_ptr<RTCPeerConnection>>> RtcFactory::new_peer_connection(
    RTCConfiguration configuration, asio::io_context& io) {
  if (auto& error = detail::gstreamer_error()) co_return Err{*error};
  auto factory = s_;  // the task may outlive this handle

  auto stun = detail::stun_target(configuration, factory->options);
  // A STUN target that cannot be read fails the call before any GStreamer object is made.
  if (!stun) co_return make_err(stun.error());
  auto peer = std::make_shared<detail::RtcPeerState>(io);
  peer->pipeline = gst_pipeline_new(nullptr);
  peer->webrtc = gst_element_factory_make("webrtcbin", nullptr);
  // Either make can fail. The webrtcbin is unreffed here because it has not yet been added to the
  // pipeline.
  if (!peer->pipeline || !peer->webrtc) {
    if (peer->webrtc) gst_object_unref(peer->webrtc);
    peer->webrtc = nullptr;
    co_return Err{"GStreamer could not make webrtcbin"};
  }
  peer->send_path->reset_delay = factory->options.reset_delay;
  // The callback only posts to io. The weak pointer lets a connection that is already gone ignore
  // the wake. wake_posted is cleared before hand_on_held so that a new acknowledgment can post
  // again.
  peer->send_path->on_acknowledged = [&io, w = std::weak_ptr<detail::RtcPeerState>(peer)] {
    asio::post(io, [w] {
      if (auto p = w.lock()) {
        p->send_path->hold.wake_posted = false;
        p->hand_on_held();
      }
    });
  };
  detail::watch_send_path(peer->pipeline, peer->send_path);
  gst_bin_add(GST_BIN(peer->pipeline), peer->webrtc);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(peer->pipeline));
  // Every bus message is unreffed and dropped at once, so none queue on the bus.
  gst_bus_set_sync_handler(bus, detail::drop_bus_message, nullptr, nullptr);
  gst_object_unref(bus);

  // Max-bundle puts every medium on one transport, so there is one ICE stream.
  g_object_set(peer->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (auto& target = stun.value()) {
    // A numeric host needs no lookup, so webrtcbin gets the server right away.
    if (is_numeric_address(target->host)) {
      detail::set_stun_server(peer->webrtc, target->host, target->port);
    } else {
      // Most often known or on its way already; wait for it no sooner than needed.
      stun_lookups().begin(target->host);
      // The resolved server is applied later from stun_pending, once the lookup is needed.
      peer->stun_pending = std::move(target);
    }
  }
  detail::configure_ice(peer->webrtc, factory->options);
  // An unset ice_patience falls back to RTC_ICE_PATIENCE.
  peer->patience = rtc_ice_patience(factory->options);
  peer->connect();

  if (gst_element_set_state(peer->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    co_return Err{"GStreamer could not start the connection"};
  co_return std::make_shared<RTCPeerConnection>(peer);
}

}  // namespace qv
