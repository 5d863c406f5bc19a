#include "platform/webrtc/wire_count.hpp"

#include "platform/webrtc/sctp_bytes.hpp"

namespace qv {

namespace {

// RE-CONFIG parameters (RFC 6525): 13 to 15, 17 and 18 ask for a reset, 16
// answers one.
constexpr std::uint16_t RECONFIG_ANSWER = 16;
constexpr std::uint8_t DTLS_APPLICATION_DATA = 23;

}  // namespace

detail::ResetCount detail::count_resets(const std::uint8_t* p, std::size_t n) {
  ResetCount r;
  each_chunk(p, n, [&r](const std::uint8_t* chunk, std::size_t length) {
    if (chunk[0] != SCTP_RECONFIG) return;
    std::size_t q = 4;
    while (q + 4 <= length) {
      const auto type = be16(chunk + q);
      const std::size_t size = be16(chunk + q + 2);
      if (size < 4 || size > length - q) break;
      if (type == RECONFIG_ANSWER)
        ++r.answers;
      else if (type >= 13 && type <= 18)
        ++r.asks;
      q += (size + 3) & ~std::size_t{3};
    }
  });
  return r;
}

// Each SCTP packet leaves as one DTLS application-data record.
unsigned detail::count_records(const std::uint8_t* p, std::size_t n) {
  unsigned records = 0;
  for (std::size_t at = 0; at + 13 <= n; at += 13 + be16(p + at + 11))
    if (p[at] == DTLS_APPLICATION_DATA) ++records;
  return records;
}

bool detail::WireTally::sent(const std::uint8_t* p, std::size_t n) {
  auto number = ++sctp_out;
  auto r = count_resets(p, n);
  if (r.asks + r.answers == 0) return false;
  last_reset = number;  // first: whoever sees the answer sees this too
  answers_out += r.answers;
  return true;
}

void detail::WireTally::received(const std::uint8_t* p, std::size_t n) {
  asks_in += count_resets(p, n).asks;
}

void detail::WireTally::reached_wire(const std::uint8_t* p, std::size_t n) {
  wire += count_records(p, n);
}

// The wire is read before the last reset: a reset sent meanwhile is then
// waited for too.
detail::TallyReading detail::WireTally::read() const {
  TallyReading r;
  r.asks_in = asks_in.load();
  r.answers_out = answers_out.load();
  r.wire = wire.load();
  r.last_reset = last_reset.load();
  return r;
}

}  // namespace qv
