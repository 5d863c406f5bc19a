// What the far peer sends, as the probes read it: any bytes are read without
// a crash, no count exceeds what the bytes could hold, no SACK makes more
// acknowledged than was sent, and a packet whose checksum is wrong counts
// nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/webrtc/delivery_count.hpp"
#include "platform/webrtc/sctp_bytes.hpp"
#include "platform/webrtc/sctp_check.hpp"
#include "platform/webrtc/wire_count.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto resets = qv::detail::count_resets(data, size);
  // Each parameter takes at least four bytes, after a chunk header and the
  // common header.
  const std::size_t room = size > 16 ? (size - 16) / 4 : 0;
  if (resets.asks + resets.answers > room) std::abort();
  if (qv::detail::count_records(data, size) > size / 13) std::abort();

  // The same bytes as our packet and as the far side's answer.
  std::vector<qv::detail::DataChunk> chunks;
  qv::detail::data_chunks(data, size, chunks);
  std::uint64_t bytes = 0;
  for (const auto& c : chunks) bytes += c.bytes;
  if (bytes > size) std::abort();
  qv::detail::DeliveryCount count;
  count.sent(data, size);
  count.received(data, size);
  std::vector<std::uint16_t> streams;
  std::uint64_t acked = 0;
  for (const auto& c : chunks) {
    if (std::find(streams.begin(), streams.end(), c.stream) != streams.end()) continue;
    streams.push_back(c.stream);
    acked += count.acknowledged(c.stream);
  }
  if (acked > bytes) std::abort();

  // Through the checks, as our packet and then as the far side's: what goes
  // on is never longer, and one whose checksum is wrong counts nothing.
  qv::detail::SctpCounts counts;
  counts.outbound(data, size);
  std::vector<std::uint8_t> kept;
  const auto verdict = counts.check.inbound(data, size, kept);
  const bool sound = qv::detail::sctp_checksum_ok(data, size);
  if (verdict.genuine && !sound) std::abort();
  if (verdict.pass == qv::detail::SctpCheck::Pass::Kept &&
      (kept.size() >= size || !qv::detail::sctp_checksum_ok(kept.data(), kept.size())))
    std::abort();
  counts.inbound(data, size, kept);
  if (!sound && counts.tally.read().asks_in != 0) std::abort();
  return 0;
}
