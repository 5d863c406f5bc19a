#include "platform/webrtc/delivery_count.hpp"

#include "platform/webrtc/sctp_bytes.hpp"

namespace qv {

namespace {

using detail::be16;
using detail::be32;
using detail::each_chunk;
using detail::SCTP_DATA;
using detail::SCTP_NR_SACK;
using detail::SCTP_SACK;

constexpr std::size_t DATA_HEADER = 16;  // chunk header, TSN, stream, sequence, PPID

// Data channel payload kinds (RFC 8831): texts and binaries, whole or in
// the deprecated partial form.
bool carries_message(std::uint32_t ppid) { return ppid >= 51 && ppid <= 54; }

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
  // Every TSN counts here, set-up and empty messages too: a SACK may
  // acknowledge up to the last of them.
  each_chunk(p, n, [&](const std::uint8_t* c, std::size_t length) {
    if (c[0] != SCTP_DATA || length < DATA_HEADER) return;
    if (!any_tsn_ || after(be32(c + 4), highest_tsn_)) highest_tsn_ = be32(c + 4);
    any_tsn_ = true;
  });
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
  // usrsctp ends an association acknowledging what was never sent.
  if (!any_tsn_ || after(tsn, highest_tsn_)) return;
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
