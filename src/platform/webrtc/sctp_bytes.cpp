/*
 * Computes CRC32c from a 256-entry table built at compile time. sctp_checksum runs it over a
 * packet while reading its checksum field as zero, and sctp_checksum_ok compares that result with
 * the stored field.
 */
#include "platform/webrtc/sctp_bytes.hpp"

#include <array>

namespace qv {

namespace {

// The Castagnoli polynomial, bit-reversed (RFC 4960, appendix B).
constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Each of the eight steps shifts right, folding in the polynomial when the bit shifted out is
    // one.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82f63b78u : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr auto TABLE = make_table();

std::uint32_t update(std::uint32_t crc, std::uint8_t byte) {
  return TABLE[(crc ^ byte) & 0xff] ^ (crc >> 8);
}

}  // namespace

std::uint32_t detail::crc32c(const std::uint8_t* p, std::size_t n) {
  // Starts all ones and inverts at the end, as CRC32c requires.
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) crc = update(crc, p[i]);
  return ~crc;
}

std::uint32_t detail::sctp_checksum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xffffffffu;
  // Bytes 8 to 11 are the checksum field; reading them as zero lets a filled-in packet be checked.
  for (std::size_t i = 0; i < n; ++i) crc = update(crc, i >= 8 && i < 12 ? 0 : p[i]);
  return ~crc;
}

// The checksum goes into the packet least significant byte first.
bool detail::sctp_checksum_ok(const std::uint8_t* p, std::size_t n) {
  // Under 12 bytes there is no checksum field to read.
  if (n < SCTP_COMMON_HEADER) return false;
  const std::uint32_t stored = std::uint32_t{p[8]} | (std::uint32_t{p[9]} << 8) |
                               (std::uint32_t{p[10]} << 16) | (std::uint32_t{p[11]} << 24);
  return stored == sctp_checksum(p, n);
}

}  // namespace qv
