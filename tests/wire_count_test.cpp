// What the probes count in the bytes a connection sends and receives: stream
// resets in SCTP packets and DTLS records in datagrams for the close, the
// message bytes the far side has acknowledged for a channel's backlog.
// Packets are built here byte by byte, as an SCTP stack would send them.
#include "platform/webrtc/wire_count.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/webrtc/delivery_count.hpp"
#include "support/bytes.hpp"

namespace qv {
namespace {

using test::Bytes;
using test::put16;
using test::put32;

// One RE-CONFIG parameter of `type` with `body` bytes after its header,
// padded to four bytes.
Bytes param(std::uint16_t type, std::size_t body) {
  Bytes p;
  put16(p, type);
  put16(p, 4 + body);
  p.resize((4 + body + 3) / 4 * 4, 0);
  return p;
}

// A chunk of `type` around `value`, padded to four bytes; `length` replaces
// the true length when given.
Bytes chunk(std::uint8_t type, const Bytes& value, std::size_t length = 0) {
  Bytes c{type, 0};
  put16(c, length ? length : 4 + value.size());
  c.insert(c.end(), value.begin(), value.end());
  while (c.size() % 4) c.push_back(0);
  return c;
}

Bytes reconfig(std::initializer_list<Bytes> params) {
  Bytes value;
  for (const auto& p : params) value.insert(value.end(), p.begin(), p.end());
  return chunk(130, value);
}

// The common header (ports, verification tag, checksum), then the chunks.
Bytes packet(std::initializer_list<Bytes> chunks) {
  Bytes b(12, 0x5a);
  for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

Bytes cut(Bytes b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// Outgoing and incoming SSN reset requests (with one stream each), an SSN/TSN
// reset request, a response, add-streams requests.
const Bytes OUT_REQUEST = param(13, 12 + 2);
const Bytes IN_REQUEST = param(14, 4 + 2);
const Bytes TSN_REQUEST = param(15, 4);
const Bytes RESPONSE = param(16, 8);
const Bytes ADD_OUT = param(17, 8);
const Bytes ADD_IN = param(18, 8);
const Bytes DATA = chunk(0, Bytes(12 + 5, 'x'));  // 5 bytes of payload: padded

struct ResetCase {
  const char* what;
  Bytes bytes;
  unsigned asks, answers;
};

TEST(WireCount, ResetsAskedAndAnsweredInOnePacket) {
  const std::vector<ResetCase> cases = {
      {"nothing", {}, 0, 0},
      {"a common header only", packet({}), 0, 0},
      {"a packet cut inside its header", cut(packet({reconfig({OUT_REQUEST})}), 21), 0, 0},
      {"data only", packet({DATA}), 0, 0},
      {"an outgoing reset request", packet({reconfig({OUT_REQUEST})}), 1, 0},
      {"an incoming reset request", packet({reconfig({IN_REQUEST})}), 1, 0},
      {"an SSN/TSN reset request", packet({reconfig({TSN_REQUEST})}), 1, 0},
      {"add-stream requests", packet({reconfig({ADD_OUT}), reconfig({ADD_IN})}), 2, 0},
      {"a response", packet({reconfig({RESPONSE})}), 0, 1},
      {"our answer and our own request in one chunk", packet({reconfig({RESPONSE, OUT_REQUEST})}),
       1, 1},
      {"an answer after a request padded to four bytes",
       packet({reconfig({OUT_REQUEST, RESPONSE})}), 1, 1},
      {"after a data chunk padded to four bytes", packet({DATA, reconfig({RESPONSE})}), 0, 1},
      {"several chunks", packet({reconfig({OUT_REQUEST}), DATA, reconfig({RESPONSE, RESPONSE})}), 1,
       2},
      {"parameters that reset nothing", packet({reconfig({param(12, 4), param(19, 4)})}), 0, 0},
      {"a chunk of another type holding a request's bytes", packet({chunk(0, OUT_REQUEST)}), 0, 0},
      // Cut short: what is whole before the cut still counts.
      {"a chunk longer than the packet", cut(packet({reconfig({RESPONSE})}), 1), 0, 0},
      {"a chunk cut after a whole one",
       cut(packet({reconfig({RESPONSE}), reconfig({RESPONSE})}), 4), 0, 1},
      {"a parameter longer than its chunk",
       packet({chunk(130, {0, 13, 0, 16, 0, 0, 0, 0}), reconfig({RESPONSE})}), 0, 1},
      {"a parameter shorter than its header", packet({reconfig({{0, 16, 0, 2}, RESPONSE})}), 0, 0},
      {"a chunk shorter than its header", packet({chunk(130, RESPONSE, 3), reconfig({RESPONSE})}),
       0, 0},
  };
  for (const auto& c : cases) {
    const auto r = detail::count_resets(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.asks, c.asks) << c.what;
    EXPECT_EQ(r.answers, c.answers) << c.what;
  }
}

// A DTLS record: content type, version, epoch and sequence number, length.
Bytes record(std::uint8_t type, std::size_t body) {
  Bytes r{type, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 7};
  put16(r, body);
  r.resize(13 + body, 0xab);
  return r;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

struct RecordCase {
  const char* what;
  Bytes bytes;
  unsigned records;
};

TEST(WireCount, ApplicationDataRecordsInOneDatagram) {
  const std::vector<RecordCase> cases = {
      {"nothing", {}, 0},
      {"one record", record(23, 40), 1},
      {"an empty record", record(23, 0), 1},
      {"a handshake, an alert, a change of cipher",
       join({record(22, 30), record(21, 2), record(20, 1)}), 0},
      {"a handshake then data", join({record(22, 30), record(23, 40)}), 1},
      {"three data records", join({record(23, 1), record(23, 300), record(23, 0)}), 3},
      {"a header cut short", cut(record(23, 0), 1), 0},
      {"a second header cut short", cut(join({record(23, 4), record(23, 0)}), 1), 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::count_records(c.bytes.data(), c.bytes.size()), c.records) << c.what;
}

// The probes' tally over one close: our reset, the far side's reset and our
// answer, each packet numbered as sctpenc sends it on.
TEST(WireCount, TheTallyKnowsWhichOfOurPacketsResetLastAndHowManyReachedTheWire) {
  detail::WireTally tally;
  auto send = [&](const Bytes& b) { return tally.sent(b.data(), b.size()); };
  auto receive = [&](const Bytes& b) { tally.received(b.data(), b.size()); };
  auto wire = [&](const Bytes& b) { tally.reached_wire(b.data(), b.size()); };
  auto reading = [&] {
    auto r = tally.read();
    return std::vector<std::uint64_t>{r.asks_in, r.answers_out, r.last_reset, r.wire};
  };

  EXPECT_FALSE(send(packet({DATA})));
  EXPECT_TRUE(send(packet({reconfig({OUT_REQUEST})})));  // our reset: packet 2
  EXPECT_FALSE(send(packet({DATA})));
  EXPECT_EQ(reading(), (std::vector<std::uint64_t>{0, 0, 2, 0}));

  receive(packet({reconfig({RESPONSE, OUT_REQUEST})}));  // its answer and its own reset
  receive(packet({reconfig({RESPONSE})}));               // an answer asks for nothing
  EXPECT_EQ(reading(), (std::vector<std::uint64_t>{1, 0, 2, 0}));

  EXPECT_TRUE(send(packet({reconfig({RESPONSE})})));  // our answer: packet 4
  wire(join({record(23, 40), record(23, 40)}));
  wire(record(22, 30));  // a handshake is no packet of ours
  EXPECT_EQ(reading(), (std::vector<std::uint64_t>{1, 1, 4, 2}));
  wire(join({record(23, 40), record(23, 16)}));
  EXPECT_EQ(reading(), (std::vector<std::uint64_t>{1, 1, 4, 4}));
}

// A DATA chunk: TSN, stream, sequence number, payload kind, then `size`
// payload bytes.
Bytes data(std::uint32_t tsn, std::uint16_t stream, std::uint32_t ppid, std::size_t size) {
  Bytes v;
  put32(v, tsn);
  put16(v, stream);
  put16(v, 0);
  put32(v, ppid);
  v.resize(v.size() + size, 'm');
  return chunk(0, v);
}

// A SACK (or with type 16 an NR-SACK) up to `tsn`, with one gap block.
Bytes sack(std::uint32_t tsn, std::uint8_t type = 3) {
  Bytes v;
  put32(v, tsn);
  put32(v, 65536);  // receive window
  put16(v, 1);      // gap blocks
  put16(v, 0);      // duplicates
  put16(v, 2);
  put16(v, 3);
  return chunk(type, v);
}

constexpr std::uint32_t TEXT = 51, BINARY = 53, DCEP = 50, EMPTY_TEXT = 56;

struct ChunkCase {
  const char* what;
  Bytes bytes;
  std::vector<std::vector<std::uint32_t>> chunks;  // TSN, stream, bytes
};

TEST(DeliveryCount, MessageBytesInTheDataChunksOfOnePacket) {
  const std::vector<ChunkCase> cases = {
      {"nothing", {}, {}},
      {"a text", packet({data(7, 1, TEXT, 100)}), {{7, 1, 100}}},
      {"a binary, padded, then a text",
       packet({data(7, 3, BINARY, 5), data(8, 3, TEXT, 1200)}),
       {{7, 3, 5}, {8, 3, 1200}}},
      {"after a SACK", packet({sack(40), data(9, 1, TEXT, 4)}), {{9, 1, 4}}},
      {"channel set-up and an empty text carry none",
       packet({data(1, 1, DCEP, 12), data(2, 1, EMPTY_TEXT, 1)}),
       {}},
      {"a data chunk without payload", packet({data(3, 1, TEXT, 0)}), {}},
      {"a chunk of another type holding a data chunk's bytes",
       packet({chunk(4, data(5, 1, TEXT, 8))}),
       {}},
      {"cut inside the second chunk",
       cut(packet({data(7, 1, TEXT, 8), data(8, 1, TEXT, 8)}), 1),
       {{7, 1, 8}}},
  };
  for (const auto& c : cases) {
    std::vector<detail::DataChunk> got;
    detail::data_chunks(c.bytes.data(), c.bytes.size(), got);
    std::vector<std::vector<std::uint32_t>> flat;
    for (const auto& d : got) flat.push_back({d.tsn, d.stream, d.bytes});
    EXPECT_EQ(flat, c.chunks) << c.what;
  }
}

struct AckCase {
  const char* what;
  Bytes bytes;
  std::optional<std::uint32_t> tsn;
};

TEST(DeliveryCount, TheCumulativeAckOfOnePacket) {
  const std::vector<AckCase> cases = {
      {"nothing", {}, std::nullopt},
      {"data only", packet({data(7, 1, TEXT, 10)}), std::nullopt},
      {"a SACK", packet({sack(41)}), 41},
      {"an NR-SACK", packet({sack(42, 16)}), 42},
      {"after data", packet({data(7, 1, TEXT, 10), sack(0xfffffff0u)}), 0xfffffff0u},
      {"the last of two", packet({sack(41), sack(43)}), 43},
      {"a SACK too short to hold its TSN", packet({chunk(3, {0, 0})}), std::nullopt},
      {"cut inside the SACK", cut(packet({sack(41)}), 1), std::nullopt},
  };
  for (const auto& c : cases) {
    std::uint32_t tsn = 0;
    const bool found = detail::cumulative_ack(c.bytes.data(), c.bytes.size(), tsn);
    EXPECT_EQ(found ? std::optional<std::uint32_t>(tsn) : std::nullopt, c.tsn) << c.what;
  }
}

// What we send, and the SACKs the far side answers with, over TSNs that
// wrap: retransmissions and late SACKs count nothing twice.
TEST(DeliveryCount, CountsWhatTheFarSideAcknowledgedOnEachStream) {
  detail::DeliveryCount count;
  auto send = [&](const Bytes& b) { count.sent(b.data(), b.size()); };
  auto ack = [&](std::uint32_t tsn) {
    const Bytes b = packet({sack(tsn)});
    count.received(b.data(), b.size());
  };
  auto acked = [&] {
    return std::vector<std::uint64_t>{count.acknowledged(1), count.acknowledged(2)};
  };
  const std::uint32_t top = 0xffffffffu;
  send(packet({data(top - 1, 1, DCEP, 12)}));  // set-up: no message bytes
  send(packet({data(top, 1, TEXT, 100), data(0, 2, TEXT, 40)}));
  send(packet({data(1, 1, BINARY, 7)}));
  EXPECT_EQ(acked(), (std::vector<std::uint64_t>{0, 0}));
  auto sent = [&] { return std::vector<std::uint64_t>{count.sent_on(1), count.sent_on(2)}; };
  EXPECT_EQ(sent(), (std::vector<std::uint64_t>{107, 40}));

  ack(top);
  EXPECT_EQ(acked(), (std::vector<std::uint64_t>{100, 0}));
  send(packet({data(0, 2, TEXT, 40), data(1, 1, BINARY, 7)}));  // sent again
  ack(top);                                                     // a late copy
  ack(top - 5);                                                 // and an older one
  EXPECT_EQ(acked(), (std::vector<std::uint64_t>{100, 0}));
  EXPECT_EQ(sent(), (std::vector<std::uint64_t>{107, 40})) << "a retransmission counted again";
  ack(1);
  EXPECT_EQ(acked(), (std::vector<std::uint64_t>{107, 40}));
  send(packet({data(2, 2, TEXT, 1)}));
  ack(1000);  // past all we sent: usrsctp ends the association, and it counts nothing
  EXPECT_EQ(acked(), (std::vector<std::uint64_t>{107, 40}));
  ack(2);
  EXPECT_EQ(acked(), (std::vector<std::uint64_t>{107, 41}));
}

}  // namespace
}  // namespace qv
