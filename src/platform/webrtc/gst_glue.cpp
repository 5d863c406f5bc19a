/*
 * Converts between webrtcbin's GStreamer types and the W3C-shaped ones: SDP types and descriptions
 * in both directions, connection, ICE, SCTP and DTLS states, and GError text. to_gst_description
 * screens text before the SDP parser sees it. read_transport builds one TransportState by reading
 * properties of webrtcbin, its SCTP transport and that transport's DTLS transport, and releases
 * each reference it takes. walk_iterator and for_each_element walk a bin's elements at any depth,
 * start over when the bin changes, and free the iterator themselves.
 */
#include "platform/webrtc/gst_glue.hpp"

#include <optional>

namespace qv {

namespace {

using detail::DtlsState;
using detail::IceState;
using detail::SctpState;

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
  // A value outside the enum falls through to Unspecified.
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
    // Unspecified has no GStreamer counterpart; callers get nullopt, and to_gst_description turns
    // that into an error.
    case RTCSdpType::Unspecified:
      break;
  }
  return std::nullopt;
}

IceState from_gst_ice_state(GstWebRTCICEConnectionState s) {
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return IceState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return IceState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return IceState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return IceState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return IceState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return IceState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return IceState::Closed;
  }
  // Unknown values read as New, which transport_gone never treats as ended.
  return IceState::New;
}

SctpState from_gst_sctp_state(GstWebRTCSCTPTransportState s) {
  switch (s) {
    case GST_WEBRTC_SCTP_TRANSPORT_STATE_NEW:
      return SctpState::New;
    case GST_WEBRTC_SCTP_TRANSPORT_STATE_CONNECTING:
      return SctpState::Connecting;
    case GST_WEBRTC_SCTP_TRANSPORT_STATE_CONNECTED:
      return SctpState::Connected;
    case GST_WEBRTC_SCTP_TRANSPORT_STATE_CLOSED:
      return SctpState::Closed;
  }
  return SctpState::New;
}

DtlsState from_gst_dtls_state(GstWebRTCDTLSTransportState s) {
  switch (s) {
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW:
      return DtlsState::New;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTING:
      return DtlsState::Connecting;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED:
      return DtlsState::Connected;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED:
      return DtlsState::Closed;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED:
      return DtlsState::Failed;
  }
  return DtlsState::New;
}

}  // namespace

namespace detail {

std::string cat(std::string_view a, std::string_view b, std::string_view c) {
  std::string s;
  // Reserves once, so the three appends never reallocate.
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

RTCSessionDescription from_gst_description(const GstWebRTCSessionDescription* d) {
  RTCSessionDescription out;
  out.type = from_gst_type(d->type);
  if (d->sdp) {
    // The text is newly allocated. It is copied into out.sdp and then freed; g_free accepts null.
    gchar* text = gst_sdp_message_as_text(d->sdp);
    if (text) out.sdp = text;
    g_free(text);
  }
  return out;
}

std::optional<RTCSessionDescription> read_description(GstElement* webrtc, const char* property) {
  if (!webrtc) return std::nullopt;
  GstWebRTCSessionDescription* d = nullptr;
  // A boxed property comes back as a copy owned by the caller, hence the free after converting it.
  g_object_get(webrtc, property, &d, nullptr);
  if (!d) return std::nullopt;
  auto out = from_gst_description(d);
  gst_webrtc_session_description_free(d);
  return out;
}

namespace {
bool carries_a_data_channel(const GstSDPMessage& msg) {
  for (guint i = 0; i < gst_sdp_message_medias_len(&msg); ++i) {
    const GstSDPMedia* m = gst_sdp_message_get_media(&msg, i);
    const char* proto = gst_sdp_media_get_proto(m);
    // A port of 0 marks a rejected m-line. The suffix test matches both UDP/DTLS/SCTP and plain
    // DTLS/SCTP.
    if (g_strcmp0(gst_sdp_media_get_media(m), "application") == 0 &&
        gst_sdp_media_get_port(m) != 0 && proto && std::string_view(proto).ends_with("DTLS/SCTP"))
      return true;
  }
  return false;
}
}  // namespace

// The parser accepts nearly anything and asserts on an empty text, so the
// text must at least look like SDP before it gets there.
Result<GstWebRTCSessionDescription*> to_gst_description(const RTCSessionDescription& d) {
  auto type = to_gst_type(d.type);
  if (!type) return Err{"the session description has no type"};
  if (d.sdp.empty()) return Err{"the session description is empty"};
  if (!d.sdp.starts_with("v=0")) return Err{"the session description is not SDP"};
  // An embedded NUL would cut the text short at c_str(), so the parser would see less than was
  // given.
  if (d.sdp.find('\0') != std::string::npos) return Err{"the session description is not SDP"};
  GstSDPMessage* msg = nullptr;
  // msg may be allocated even when parsing fails, so it is freed on that path too.
  if (gst_sdp_message_new_from_text(d.sdp.c_str(), &msg) != GST_SDP_OK || !msg) {
    if (msg) gst_sdp_message_free(msg);
    return Err{"the session description is not SDP"};
  }
  // webrtcbin makes no ICE stream for a description without one, and its
  // gathering would then never end.
  if (!carries_a_data_channel(*msg)) {
    gst_sdp_message_free(msg);
    return Err{"the session description has no data channel (m=application over DTLS/SCTP)"};
  }
  // The new description takes ownership of msg.
  return gst_webrtc_session_description_new(*type, msg);
}

RTCPeerConnectionState from_gst_connection_state(GstWebRTCPeerConnectionState s) {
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
    // Covers NEW and any value outside the enum.
    default:
      return RTCPeerConnectionState::New;
  }
}

TransportState read_transport(GstElement* webrtc) {
  TransportState t;
  if (!webrtc) {
    // A missing webrtcbin reads as gone, so transport_gone returns true at once.
    t.exists = false;
    return t;
  }
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, "ice-connection-state", &ice, nullptr);
  t.connection = from_gst_connection_state(state);
  t.ice = from_gst_ice_state(ice);
  GstWebRTCSCTPTransport* sctp = nullptr;
  g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
  // Before the SCTP transport exists, sctp stays empty and dtls stays New. transport_gone then
  // decides on the connection and ICE states alone.
  if (!sctp) return t;
  GstWebRTCSCTPTransportState sctp_state = GST_WEBRTC_SCTP_TRANSPORT_STATE_NEW;
  GstWebRTCDTLSTransport* dtls = nullptr;
  g_object_get(sctp, "state", &sctp_state, "transport", &dtls, nullptr);
  // The SCTP transport is released only after its DTLS transport was read, since g_object_get gave
  // a separate reference to each.
  gst_object_unref(sctp);
  t.sctp = from_gst_sctp_state(sctp_state);
  if (dtls) {
    GstWebRTCDTLSTransportState dtls_state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(dtls, "state", &dtls_state, nullptr);
    gst_object_unref(dtls);
    t.dtls = from_gst_dtls_state(dtls_state);
  }
  return t;
}

std::string gerror_text(const GError* e, std::string_view fallback) {
  // A null error, a null message or an empty message all yield the fallback. For example, a
  // message of "" gives the fallback text.
  if (e && e->message && *e->message) return e->message;
  return std::string(fallback);
}

GstBusSyncReply drop_bus_message(GstBus*, GstMessage* message, gpointer) {
  // A sync handler that returns GST_BUS_DROP owns the message and must unref it.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

const char* factory_name(GstElement* element) {
  GstElementFactory* f = gst_element_get_factory(element);
  // Null for an element that no factory made.
  return f ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)) : nullptr;
}

void walk_iterator(GstIterator* it, const std::function<bool(const GValue& item)>& visit,
                   const std::function<void()>& restart) {
  GValue item = G_VALUE_INIT;
  for (bool more = true; more;) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK:
        // visit returning false ends the loop after this item.
        more = visit(item);
        // Releases the item's reference before the next call fills it again.
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        // The bin changed under the walk: restart lets the caller drop what it gathered, and the
        // iterator begins again from the first element.
        if (restart) restart();
        gst_iterator_resync(it);
        break;
      default:
        // DONE and ERROR both end the walk.
        more = false;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

void for_each_element(GstElement* bin, const char* factory,
                      const std::function<bool(GstElement*)>& visit) {
  walk_iterator(gst_bin_iterate_recurse(GST_BIN(bin)), [&](const GValue& item) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    // Elements from other factories return true, so the walk goes on past them. g_strcmp0 treats a
    // null name as unequal to any non-null factory.
    return g_strcmp0(factory_name(element), factory) != 0 || visit(element);
  });
}

}  // namespace detail

}  // namespace qv
