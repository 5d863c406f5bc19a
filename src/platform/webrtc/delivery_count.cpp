#include "platform/webrtc/delivery_count.hpp"

namespace qv {

namespace {

constexpr std::uint8_t SCTP_DATA = 0;
constexpr std::uint8_t SCTP_SACK = 3;
constexpr std::uint8_t SCTP_NR_SACK = 16;
constexpr std::size_t DATA_HEADER = 16;  // chunk header, TSN, stream, sequence, PPID

// Data channel payload kinds (RFC 8831): texts and binaries, whole or in
// the deprecated partial form.
bool carries_message(std::uint32_t ppid) { return ppid >= 51 && ppid <= 54; }

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

// TSNs wrap: `a` comes after `b` within half the number space.
bool after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

template <class Counts>
std::uint64_t& count_for(Counts& counts, std::uint16_t stream) {
  auto it = counts.begin();
  while (it != counts.end() && it->stream != stream) ++it;
  if (it == counts.end()) it = counts.insert(it, {stream, 0});
  return it->bytes;
}

template <class Counts>
std::uint64_t read_count(const Counts& counts, std::uint16_t stream) {
  for (const auto& s : counts)
    if (s.stream == stream) return s.bytes;
  return 0;
}

// Each chunk of one packet with its length, until one does not fit.
template <class F>
void each_chunk(const std::uint8_t* p, std::size_t n, F f) {
  std::size_t at = 12;  // the common header
  while (at + 4 <= n) {
    std::size_t length = be16(p + at + 2);
    if (length < 4 || length > n - at) break;
    f(p + at, length);
    at += (length + 3) & ~std::size_t{3};
  }
}

}  // namespace

void detail::data_chunks(const std::uint8_t* p, std::size_t n, std::vector<DataChunk>& out) {
  each_chunk(p, n, [&](const std::uint8_t* c, std::size_t length) {
    if (c[0] != SCTP_DATA || length <= DATA_HEADER || !carries_message(be32(c + 12))) return;
    out.push_back({be32(c + 4), static_cast<std::uint16_t>(be16(c + 8)),
                   static_cast<std::uint32_t>(length - DATA_HEADER)});
  });
}

bool detail::cumulative_ack(const std::uint8_t* p, std::size_t n, std::uint32_t& tsn) {
  bool found = false;
  each_chunk(p, n, [&](const std::uint8_t* c, std::size_t length) {
    if ((c[0] != SCTP_SACK && c[0] != SCTP_NR_SACK) || length < 8) return;
    tsn = be32(c + 4);
    found = true;
  });
  return found;
}

void detail::DeliveryCount::sent(const std::uint8_t* p, std::size_t n) {
  std::lock_guard lock(mutex_);
  scratch_.clear();
  data_chunks(p, n, scratch_);
  for (const DataChunk& c : scratch_) {
    if (any_sent_ && !after(c.tsn, highest_sent_)) continue;  // sent before
    any_sent_ = true;
    highest_sent_ = c.tsn;
    in_flight_.push_back(c);
    count_for(sent_, c.stream) += c.bytes;
  }
}

void detail::DeliveryCount::received(const std::uint8_t* p, std::size_t n) {
  std::uint32_t tsn = 0;
  if (!cumulative_ack(p, n, tsn)) return;
  std::lock_guard lock(mutex_);
  while (!in_flight_.empty() && !after(in_flight_.front().tsn, tsn)) {
    const DataChunk& c = in_flight_.front();
    count_for(acked_, c.stream) += c.bytes;
    in_flight_.pop_front();
  }
}

std::uint64_t detail::DeliveryCount::acknowledged(std::uint16_t stream) const {
  std::lock_guard lock(mutex_);
  return read_count(acked_, stream);
}

std::uint64_t detail::DeliveryCount::sent_on(std::uint16_t stream) const {
  std::lock_guard lock(mutex_);
  return read_count(sent_, stream);
}

}  // namespace qv
