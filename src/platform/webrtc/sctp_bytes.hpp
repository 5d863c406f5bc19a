// Reading SCTP packets (RFC 4960) as plain bytes: the fields, the chunks
// and the checksum. Shared by the probes that count and check them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::detail {

inline constexpr std::uint8_t SCTP_DATA = 0;
inline constexpr std::uint8_t SCTP_INIT = 1;
inline constexpr std::uint8_t SCTP_INIT_ACK = 2;
inline constexpr std::uint8_t SCTP_SACK = 3;
inline constexpr std::uint8_t SCTP_ABORT = 6;
inline constexpr std::uint8_t SCTP_COOKIE_ECHO = 10;
inline constexpr std::uint8_t SCTP_SHUTDOWN_COMPLETE = 14;
inline constexpr std::uint8_t SCTP_NR_SACK = 16;
inline constexpr std::uint8_t SCTP_I_DATA = 64;
inline constexpr std::uint8_t SCTP_RECONFIG = 130;
inline constexpr std::size_t SCTP_COMMON_HEADER = 12;

inline std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
inline std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

// Each chunk of one packet with its length, until one does not fit.
template <class F>
void each_chunk(const std::uint8_t* p, std::size_t n, F f) {
  std::size_t at = SCTP_COMMON_HEADER;
  while (at + 4 <= n) {
    std::size_t length = be16(p + at + 2);
    if (length < 4 || length > n - at) break;
    f(p + at, length);
    at += (length + 3) & ~std::size_t{3};
  }
}

// CRC32c of the bytes, as SCTP computes it.
std::uint32_t crc32c(const std::uint8_t* p, std::size_t n);
// The packet's checksum over the packet with its checksum field zero, in the
// order SCTP writes it.
std::uint32_t sctp_checksum(const std::uint8_t* p, std::size_t n);
// Whether the packet has a common header and its checksum is right.
bool sctp_checksum_ok(const std::uint8_t* p, std::size_t n);

}  // namespace qv::detail
