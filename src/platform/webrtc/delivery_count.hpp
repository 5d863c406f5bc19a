// How much of what a connection sent the far side has acknowledged, read
// from the SCTP packets themselves. webrtcbin's buffered-amount lets go of a
// message as soon as usrsctp takes it, but usrsctp holds it in its own send
// buffer until the far side acknowledges it: a peer on a slow link can be
// seconds behind while buffered-amount reads zero. Plain bytes in, counts
// out, so that it can be tested and fuzzed without GStreamer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace qv::detail {

// One DATA chunk's message bytes.
struct DataChunk {
  std::uint32_t tsn = 0;
  std::uint16_t stream = 0;
  std::uint32_t bytes = 0;
};

// The DATA chunks of one SCTP packet (common header first) that carry
// message bytes, in order, appended to `out`. Channel set-up (DCEP) and the
// one-byte stand-ins of empty messages carry none and are left out.
void data_chunks(const std::uint8_t* p, std::size_t n, std::vector<DataChunk>& out);

// The cumulative TSN of the last SACK (or NR-SACK) in one SCTP packet; false
// when it holds none.
bool cumulative_ack(const std::uint8_t* p, std::size_t n, std::uint32_t& tsn);

// Counted on GStreamer's threads as packets pass, read on the network thread.
class DeliveryCount {
 public:
  // A packet sctpenc sends on; a retransmission is not counted again.
  void sent(const std::uint8_t* p, std::size_t n);
  // A packet from the far side that usrsctp takes in; a cumulative TSN past
  // the last one sent counts nothing.
  void received(const std::uint8_t* p, std::size_t n);
  // The message bytes on `stream` the far side has acknowledged so far.
  std::uint64_t acknowledged(std::uint16_t stream) const;
  // The message bytes on `stream` that have left sctpenc at least once.
  std::uint64_t sent_on(std::uint16_t stream) const;

 private:
  struct StreamCount {
    std::uint16_t stream;
    std::uint64_t bytes;
  };
  mutable std::mutex mutex_;
  bool any_sent_ = false;
  std::uint32_t highest_sent_ = 0;  // of the chunks that carry message bytes
  bool any_tsn_ = false;
  std::uint32_t highest_tsn_ = 0;    // of every DATA chunk
  std::deque<DataChunk> in_flight_;  // oldest first, until acknowledged
  std::vector<StreamCount> acked_;   // one entry per stream we sent on
  std::vector<StreamCount> sent_;
  std::vector<DataChunk> scratch_;
};

}  // namespace qv::detail
