// What the close counts in the packets a connection sends and receives: SCTP
// stream resets asked for and answered, and DTLS records. Plain bytes in,
// counts out, so that it can be tested and fuzzed without GStreamer.
#pragma once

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

}  // namespace qv::detail
