// What a close counts in the bytes a connection sends and receives: stream
// resets in SCTP packets, DTLS records in datagrams. Packets are built here
// byte by byte, as the far peer's SCTP stack would send them.
#include "platform/webrtc/wire_count.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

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

}  // namespace
}  // namespace qv
