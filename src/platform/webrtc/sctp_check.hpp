// What the far side's SCTP packets may do before usrsctp sees them, and
// which of them usrsctp will believe. Plain bytes in, verdicts out, so that
// it can be tested and fuzzed without GStreamer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/webrtc/delivery_count.hpp"
#include "platform/webrtc/wire_count.hpp"

namespace qv::detail {

// The association's verification tags, learnt from the INIT and INIT-ACK
// chunks seen both ways. usrsctp drops a packet whose checksum is wrong or
// whose tag is not the one it gave the far side; counting anything from such
// a packet would believe what usrsctp never did.
class VerificationTags {
 public:
  // A packet usrsctp sends: the tags it offers, and the far side's tag it
  // uses, which tells which of ours it expects back.
  void sent(const std::uint8_t* p, std::size_t n);
  // Whether usrsctp takes a packet from the far side as part of this
  // association (an INIT, which carries nothing counted, reads false).
  bool genuine(const std::uint8_t* p, std::size_t n);

 private:
  struct Pair {
    std::uint32_t local, peer;
  };
  void offer(std::uint32_t tag);
  void pair(std::uint32_t local, std::uint32_t peer);
  std::vector<std::uint32_t> offered_;  // ours, in INITs and INIT-ACKs
  std::vector<Pair> pairs_;             // as each INIT-ACK set them
  std::optional<std::uint32_t> peer_;   // the far side's, as usrsctp writes it
  std::optional<std::uint32_t> local_;  // ours, that usrsctp expects
  // A restart may have changed which tag usrsctp expects; nothing is believed
  // until its next packet shows which.
  bool unsettled_ = false;
};

// Which streams the far side may send on: those of the channels this side
// opened, and the first one the far side opens with an open request. Data on
// any other stream, or a reset of one, would make webrtcbin set up a
// channel's elements and threads that nothing ever takes down; such chunks
// are taken out before usrsctp sees the packet. Its other chunks still go
// in: an honest peer's data that overtook its channel's open request comes
// again, and a hostile one's only never arrives. A stream that ended still
// takes the far side's repeats of a reset request usrsctp has answered (the
// answer may have been lost): usrsctp only answers them again.
class StreamGate {
 public:
  // A packet we send: an open request of ours opens its stream, and
  // usrsctp's answers tell which of the far side's requests it has counted.
  void sent(const std::uint8_t* p, std::size_t n);
  // The chunks of a packet from the far side that may not go on, as offsets
  // into it, appended to `out`; `genuine` as VerificationTags reads it (only
  // a genuine open request opens a stream).
  void refused(const std::uint8_t* p, std::size_t n, bool genuine, std::vector<std::size_t>& out);
  // The stream's channel is gone: the far side reset it, or we stopped
  // waiting for that. Nothing more comes in on it.
  void ended(std::uint16_t stream);

 private:
  bool is_open(std::uint16_t stream) const;
  bool has_ended(std::uint16_t stream) const;
  bool answered(std::uint32_t request) const;
  std::vector<std::uint16_t> open_;
  std::vector<std::uint16_t> ended_;     // were open, and ended
  std::vector<std::uint32_t> answered_;  // request numbers usrsctp has behind it
  std::uint32_t tag_ = 0;                // the far side's, as our last packet wrote it
  bool far_opened_ = false;
};

// Both, over the packets on one connection's SCTP path; called on
// GStreamer's threads (the two above are not thread-safe on their own).
class SctpCheck {
 public:
  void outbound(const std::uint8_t* p, std::size_t n);
  enum class Pass { Whole, Kept, None };
  struct Verdict {
    Pass pass;
    bool genuine;  // usrsctp believes what goes on: what it says may be counted
  };
  // With Pass::Kept, `kept` holds what may go on: the packet without the
  // refused chunks, under a new checksum.
  Verdict inbound(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& kept);
  void ended(std::uint16_t stream);

 private:
  std::mutex mutex_;
  VerificationTags tags_;
  StreamGate gate_;
  std::vector<std::size_t> refused_;
};

// The counts a connection keeps over its SCTP packets (send_path.cpp runs
// them on GStreamer's threads).
struct SctpCounts {
  SctpCheck check;
  WireTally tally;
  DeliveryCount delivery;

  // A packet sctpenc sends on; true when it asks for or answers a reset.
  bool outbound(const std::uint8_t* p, std::size_t n);
  // A packet from the far side: what of it goes on to sctpdec, counted when
  // usrsctp will believe it.
  SctpCheck::Pass inbound(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& kept);
};

}  // namespace qv::detail
