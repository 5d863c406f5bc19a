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
// One close runs in three stages, each bounded by the same deadline (the
// decisions are in close_steps.cpp, tested without a network):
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

#include "platform/webrtc/close_steps.hpp"
#include "platform/webrtc/gst_glue.hpp"
#include "platform/webrtc/state.hpp"

namespace qv {

namespace {

using namespace std::chrono_literals;
using detail::RtcChannelState;
using detail::RtcPeerState;

// How often a close looks at its progress: the signs it waits for come on
// GStreamer's threads.
constexpr auto CLOSE_POLL = 2ms;

// Whether every open channel has handed its queued messages to the
// transport and SCTP has sent them on: a close resets the stream and would
// drop what is still queued. webrtcbin counts a message out when it leaves
// the channel's queue, a moment before sctpenc hands it to SCTP.
bool channels_flushed(const RtcPeerState& peer,
                      const std::vector<std::shared_ptr<RtcChannelState>>& open) {
  for (const auto& c : open) {
    detail::ChannelBacklog backlog;
    g_object_get(c->channel, "buffered-amount", &backlog.queued, nullptr);
    backlog.held = c->held.size();
    backlog.handed = c->handed;
    if (auto id = c->stream_id()) backlog.sent_on = peer.send_path->counts.delivery.sent_on(*id);
    if (!detail::backlog_flushed(backlog)) return false;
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
  detail::for_each_element(peer.webrtc, "nicesink", [&](GstElement* element) {
    if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
      ++wait->pending;
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_IDLE, on_idle, new IdleWaitRef(wait),
                        free_idle_wait);
      gst_object_unref(pad);
    }
    return true;
  });
  return wait;
}

// One close over webrtcbin, a step at a time, so that close() can await it
// and the destructor block on it.
class CloseRun final : public detail::CloseSide {
 public:
  explicit CloseRun(RtcPeerState& peer)
      : peer_(peer),
        deadline_(std::chrono::steady_clock::now() + RTC_CLOSE_LIMIT),
        open_(peer.open_channel_states()) {}

  // True once there is nothing more to wait for.
  bool step() {
    if (peer_.torn_down) return true;
    return steps_.step(*this, std::chrono::steady_clock::now() >= deadline_);
  }

  bool flushed() override { return channels_flushed(peer_, open_); }
  void reset_channels() override { peer_.close_channels_for_teardown(waiting_); }
  detail::CloseSigns signs() override {
    detail::CloseSigns s;
    s.transport = detail::read_transport(peer_.webrtc);
    s.resets_confirmed = true;
    for (const auto& c : waiting_)
      if (!c->detached && c->gst_state() != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED)
        s.resets_confirmed = false;
    s.tally = peer_.send_path->counts.tally.read();
    return s;
  }
  void watch_wire() override { idle_ = wait_for_idle_wire(peer_); }
  bool wire_idle() override { return idle_->pending.load() <= 0; }

 private:
  RtcPeerState& peer_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<std::shared_ptr<RtcChannelState>> open_, waiting_;
  detail::CloseSteps steps_;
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

RTCPeerConnection::~RTCPeerConnection() {
  if (!s_) return;  // a stand-in
  CloseRun run(*s_);
  while (!run.step()) std::this_thread::sleep_for(CLOSE_POLL);
  s_->teardown();
}

asio::awaitable<void> rtc_release_together(
    std::vector<std::shared_ptr<RTCPeerConnection>> connections) {
  std::vector<std::shared_ptr<RtcPeerState>> states;
  for (auto& c : connections)
    if (c && c.use_count() == 1 && c->s_ && !c->s_->torn_down) states.push_back(c->s_);
  if (!states.empty()) {
    std::vector<std::unique_ptr<CloseRun>> runs;
    for (auto& s : states) runs.push_back(std::make_unique<CloseRun>(*s));
    asio::steady_timer timer(states.front()->io);
    for (;;) {
      bool done = true;
      for (auto& run : runs) done = run->step() && done;
      if (done) break;
      timer.expires_after(CLOSE_POLL);
      std::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    for (auto& s : states) s->teardown();
  }
  connections.clear();
}

asio::awaitable<Result<Unit>> RTCPeerConnection::close() {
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
