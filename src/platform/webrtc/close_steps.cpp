/*
 * Decides when a close may move on. transport_gone reads one snapshot of the transport's states.
 * backlog_flushed judges what a channel still holds back, and close_said judges whether the far
 * side has heard everything. CloseSteps::step walks flushing, resetting and leaving, and each call
 * resumes at the stage stored in stage_.
 */
#include "platform/webrtc/close_steps.hpp"

namespace qv {

bool detail::transport_gone(const TransportState& t) {
  if (!t.exists) return true;
  if (t.connection == RTCPeerConnectionState::Failed ||
      t.connection == RTCPeerConnectionState::Closed || t.ice == IceState::Failed ||
      t.ice == IceState::Closed)
    return true;
  if (!t.sctp) return false;
  return *t.sctp == SctpState::Closed || t.dtls == DtlsState::Closed || t.dtls == DtlsState::Failed;
}

bool detail::backlog_flushed(const ChannelBacklog& backlog) {
  if (backlog.queued > 0 || backlog.held > 0) return false;
  // With nothing handed to webrtcbin, an unknown sent_on does not hold the close back.
  if (backlog.handed == 0) return true;
  // An empty sent_on means the stream is still unknown, so bytes already handed cannot be shown to
  // have left: not flushed.
  return backlog.sent_on && *backlog.sent_on >= backlog.handed;
}

bool detail::close_said(const CloseSigns& signs) {
  if (transport_gone(signs.transport)) return true;
  if (!signs.resets_confirmed) return false;
  const TallyReading& tally = signs.tally;
  // The far side must not have asked for more resets than we have answered.
  if (tally.answers_out < tally.asks_in) return false;
  return tally.wire >= tally.last_reset;
}

bool detail::CloseSteps::step(CloseSide& side, bool late) {
  switch (stage_) {
    case Stage::Flushing:
      // Past the deadline the channels are reset without waiting for the flush.
      if (!late && !side.flushed()) return false;
      side.reset_channels();
      stage_ = Stage::Resetting;
      [[fallthrough]];
    case Stage::Resetting:
      // A late close stops here, so it resets once and never waits on the far side or the wire.
      if (late) return true;
      if (!close_said(side.signs())) return false;
      side.watch_wire();
      stage_ = Stage::Leaving;
      [[fallthrough]];
    case Stage::Leaving:
      return late || side.wire_idle();
  }
  return true;
}

}  // namespace qv
