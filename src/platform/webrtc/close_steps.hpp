// The decisions of a close (close.cpp), apart from GStreamer: when the
// transport is gone, when the far side has heard all we owe it, and the
// order of the close's stages. Tested without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/webrtc.hpp"
#include "platform/webrtc/wire_count.hpp"

namespace qv::detail {

enum class IceState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
enum class DtlsState { New, Connecting, Connected, Closed, Failed };
enum class SctpState { New, Connecting, Connected, Closed };

// What a connection's transport reads as at one moment.
struct TransportState {
  bool exists = true;  // webrtcbin is still there
  RTCPeerConnectionState connection = RTCPeerConnectionState::New;
  IceState ice = IceState::New;
  std::optional<SctpState> sctp;  // none before the association is made
  DtlsState dtls = DtlsState::New;
};

// Nothing can leave any more: the connection, its DTLS session or its SCTP
// association ended. The one definition of a dead transport: it closes a
// connection's channels, and it ends a close at once.
bool transport_gone(const TransportState& t);

// What one open channel still holds back from the far side at a close.
struct ChannelBacklog {
  std::uint64_t queued = 0;  // in webrtcbin's queue (buffered-amount)
  std::size_t held = 0;      // messages held back by the send window
  std::uint64_t handed = 0;  // message bytes handed to webrtcbin
  // Of those, the bytes SCTP has sent on; none while the stream is unknown.
  std::optional<std::uint64_t> sent_on;
};

// Whether a reset now would drop nothing of the channel's: webrtcbin counts a
// message out a moment before sctpenc hands it to SCTP, so an empty queue is
// not enough.
bool backlog_flushed(const ChannelBacklog& backlog);

// What a close reads at each step of its waiting.
struct CloseSigns {
  TransportState transport;
  bool resets_confirmed = false;  // every channel we reset reads closed
  TallyReading tally;
};

// Whether the far side has heard all we owe it: it has reset every channel
// we are closing (its answer to our reset), we have answered every reset it
// asked for, and the last packet that asked or answered has reached
// nicesink. Or the transport is gone.
bool close_said(const CloseSigns& signs);

// What a close reads and does: the connection's, or a test's script.
class CloseSide {
 public:
  // Every open channel has handed its queued messages to the transport.
  virtual bool flushed() = 0;
  // Resets every channel still open or closing.
  virtual void reset_channels() = 0;
  virtual CloseSigns signs() = 0;
  // From now on wire_idle() says whether nicesink has sent what it held.
  virtual void watch_wire() = 0;
  virtual bool wire_idle() = 0;

 protected:
  ~CloseSide() = default;
};

// One close in three stages: flushing (until the queues are empty), then
// resetting (until close_said), then leaving (until the wire is idle). Past
// the deadline a close still resets the channels but waits no more.
class CloseSteps {
 public:
  // True once there is nothing more to wait for.
  bool step(CloseSide& side, bool late);

 private:
  enum class Stage { Flushing, Resetting, Leaving };
  Stage stage_ = Stage::Flushing;
};

}  // namespace qv::detail
