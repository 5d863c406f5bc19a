// What sits between GStreamer and the W3C-shaped face: description and error
// conversions, walks over webrtcbin's insides, and signal user data that
// carries a callback to the network thread.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webrtc.hpp"
#include "platform/webrtc/close_steps.hpp"

namespace qv::detail {

std::string cat(std::string_view a, std::string_view b = {}, std::string_view c = {});

RTCSessionDescription from_gst_description(const GstWebRTCSessionDescription* d);
// webrtcbin's "local-description" or "remote-description" with every
// candidate gathered so far; none before it is set, or without webrtcbin.
std::optional<RTCSessionDescription> read_description(GstElement* webrtc, const char* property);
// Refuses what does not look like SDP before the parser sees it.
Result<GstWebRTCSessionDescription*> to_gst_description(const RTCSessionDescription& d);

RTCPeerConnectionState from_gst_connection_state(GstWebRTCPeerConnectionState s);
// The states of webrtcbin's connection, ICE, SCTP and DTLS transports; null
// reads as a transport that is gone.
TransportState read_transport(GstElement* webrtc);

std::string gerror_text(const GError* e, std::string_view fallback);

GstBusSyncReply drop_bus_message(GstBus*, GstMessage* message, gpointer);

// The name of the factory that made `element`, or null.
const char* factory_name(GstElement* element);

// Walks `it` and frees it. `visit` gets each item and returns false to stop
// early; when the collection changes under the walk, `restart` runs and the
// walk begins again from the first item.
void walk_iterator(GstIterator* it, const std::function<bool(const GValue& item)>& visit,
                   const std::function<void()>& restart = nullptr);
// Each element inside `bin`, at any depth, that `factory` made, until
// `visit` returns false.
void for_each_element(GstElement* bin, const char* factory,
                      const std::function<bool(GstElement*)>& visit);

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

}  // namespace qv::detail
