// How a connection closes, and why a close can take up to RTC_CLOSE_LIMIT.
//
// A channel's close is an SCTP stream reset: we ask, the far side answers and
// resets its own direction, which we answer in turn. Our channel is closed
// once the far side's reset has arrived, but a browser or aiortc hears the
// close only when our answer reaches it, and that answer still passes three
// queues (sctpenc, dtlsenc, nicesink) after our channel says closed. Tearing
// the pipeline down drops whatever they hold, so probes count what goes in
// and what reaches the network (send_path.cpp, wire_count.cpp), and a close
// waits until they agree.
//
// One close runs in three stages, each bounded by the same deadline:
//   flushing   every open channel hands its queued messages to the transport
//              (a reset would drop what is still queued), then every channel
//              is reset;
//   resetting  the far side has reset every channel we are closing, we have
//              answered every reset it asked for, and the last packet that
//              asked or answered has reached nicesink; or the transport is
//              gone (nothing can leave any more, so there is nothing to wait
//              for);
//   leaving    nicesink has sent that packet.
// A far side that never answers holds the close for the whole limit.
#include <thread>

#include "platform/webrtc/gst_glue.hpp"
#include "platform/webrtc/state.hpp"

namespace qv {

namespace {

using namespace std::chrono_literals;
using detail::RtcChannelState;
using detail::RtcPeerState;
using detail::SendPath;

// How often a close looks at its progress: the signs it waits for come on
// GStreamer's threads.
constexpr auto CLOSE_POLL = 2ms;

// Whether every open channel has handed its queued messages to the
// transport: a close resets the stream and would drop what is still queued.
bool channels_flushed(const std::vector<std::shared_ptr<RtcChannelState>>& open) {
  for (const auto& c : open) {
    guint64 queued = 0;
    g_object_get(c->channel, "buffered-amount", &queued, nullptr);
    if (queued > 0) return false;
  }
  return true;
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

// Counted packets reach nicesink just before it sends them; this waits
// for the send itself.
IdleWaitRef wait_for_idle_wire(const RtcPeerState& peer) {
  auto wait = std::make_shared<IdleWait>();
  if (!peer.webrtc) return wait;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(peer.webrtc));
  GValue item = G_VALUE_INIT;
  for (bool more = true; more;) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        if (g_strcmp0(detail::factory_name(element), "nicesink") == 0) {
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

// One close, a step at a time, so that close() can await it and the
// destructor block on it.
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
        idle_ = wait_for_idle_wire(peer_);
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

}  // namespace

std::vector<std::shared_ptr<RtcChannelState>> detail::RtcPeerState::open_channel_states() const {
  std::vector<std::shared_ptr<RtcChannelState>> out;
  for (auto& c : channels) {
    if (!c.state->detached && c.state->gst_state() == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
      out.push_back(c.state);
  }
  return out;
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

RTCPeerConnection::~RTCPeerConnection() {
  if (!s_) return;  // a stand-in
  CloseRun run(*s_);
  while (!run.step()) std::this_thread::sleep_for(CLOSE_POLL);
  s_->teardown();
}

asio::awaitable<RtcResult<Unit>> RTCPeerConnection::close() {
  if (s_->torn_down) co_return Unit{};
  auto keep = s_;
  asio::steady_timer timer(keep->io);
  CloseRun run(*keep);
  while (!run.step()) {
    timer.expires_after(CLOSE_POLL);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  keep->teardown();
  co_return Unit{};
}

}  // namespace qv
