// What the close counts in the packets a connection sends and receives: SCTP
// stream resets asked for and answered, and DTLS records. Plain bytes in,
// counts out, so that it can be tested and fuzzed without GStreamer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qv::detail {

struct ResetCount {
  unsigned asks = 0;
  unsigned answers = 0;
};

// The stream reset requests and responses in the RE-CONFIG chunks of one
// SCTP packet (common header first).
ResetCount count_resets(const std::uint8_t* p, std::size_t n);

// The DTLS application-data records in one datagram.
unsigned count_records(const std::uint8_t* p, std::size_t n);

// One moment's reading of a WireTally.
struct TallyReading {
  std::uint64_t asks_in = 0;      // resets the far side asked for
  std::uint64_t answers_out = 0;  // our answers to resets, sent on by sctpenc
  std::uint64_t last_reset = 0;   // the number of our last packet that asked or answered
  std::uint64_t wire = 0;         // packets handed to nicesink
};

// Counted on GStreamer's threads as packets pass, read on the network thread.
struct WireTally {
  std::atomic<std::uint64_t> sctp_out{0};  // packets sctpenc has sent on
  std::atomic<std::uint64_t> last_reset{0};
  std::atomic<std::uint64_t> answers_out{0};
  std::atomic<std::uint64_t> asks_in{0};
  std::atomic<std::uint64_t> wire{0};

  // A packet sctpenc sends on; true when it asks for or answers a reset.
  bool sent(const std::uint8_t* p, std::size_t n);
  // A packet sctpdec receives from the far side.
  void received(const std::uint8_t* p, std::size_t n);
  // A datagram handed to nicesink.
  void reached_wire(const std::uint8_t* p, std::size_t n);
  TallyReading read() const;
};

}  // namespace qv::detail
