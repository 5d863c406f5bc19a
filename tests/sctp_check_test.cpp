// What a connection lets through to usrsctp and believes of the far side's
// SCTP packets: the checksum and verification tags usrsctp checks, the
// streams a channel of ours is on, and a window's wake-up that no SACK can
// slip past. Packets are built here byte by byte, as an SCTP stack sends
// them.
#include "platform/webrtc/sctp_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/webrtc/hold_back.hpp"
#include "platform/webrtc/sctp_bytes.hpp"
#include "support/bytes.hpp"

namespace qv {
namespace {

using test::Bytes;
using test::put16;
using test::put32;

Bytes chunk(std::uint8_t type, const Bytes& value, std::uint8_t flags = 0) {
  Bytes c{type, flags};
  put16(c, 4 + value.size());
  c.insert(c.end(), value.begin(), value.end());
  while (c.size() % 4) c.push_back(0);
  return c;
}

// An INIT or INIT-ACK offering `tag`.
Bytes init(std::uint8_t type, std::uint32_t tag) {
  Bytes v;
  put32(v, tag);
  put32(v, 131072);  // receive window
  put16(v, 1024);    // streams out
  put16(v, 1024);    // streams in
  put32(v, 1);       // initial TSN
  return chunk(type, v);
}

constexpr std::uint32_t TEXT = 51, DCEP = 50;
constexpr std::uint8_t WHOLE = 0x03;  // first and last fragment

Bytes data(std::uint32_t tsn, std::uint16_t stream, std::uint32_t ppid, const Bytes& payload) {
  Bytes v;
  put32(v, tsn);
  put16(v, stream);
  put16(v, 0);
  put32(v, ppid);
  v.insert(v.end(), payload.begin(), payload.end());
  return chunk(0, v, WHOLE);
}
Bytes text(std::uint32_t tsn, std::uint16_t stream, std::size_t size) {
  return data(tsn, stream, TEXT, Bytes(size, 'm'));
}
// A channel's open request (RFC 8832), label "x".
const Bytes OPEN_X = {3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'x'};
Bytes open_request(std::uint32_t tsn, std::uint16_t stream) {
  return data(tsn, stream, DCEP, OPEN_X);
}

// An I-DATA chunk (RFC 8260): a message id where DATA has its sequence
// number, then the PPID in a first fragment and the fragment's number in
// any other.
Bytes idata(std::uint32_t tsn, std::uint16_t stream, std::uint32_t ppid_or_fragment,
            const Bytes& payload, std::uint8_t flags = WHOLE) {
  Bytes v;
  put32(v, tsn);
  put16(v, stream);
  put16(v, 0);
  put32(v, 0x10203);  // message id
  put32(v, ppid_or_fragment);
  v.insert(v.end(), payload.begin(), payload.end());
  return chunk(64, v, flags);
}

Bytes sack(std::uint32_t tsn) {
  Bytes v;
  put32(v, tsn);
  put32(v, 65536);
  put16(v, 0);
  put16(v, 0);
  return chunk(3, v);
}

// An outgoing SSN reset request for `streams`, number `request`.
Bytes reset(std::initializer_list<std::uint16_t> streams, std::uint32_t request = 7) {
  Bytes v;
  put16(v, 13);
  put16(v, 16 + 2 * streams.size());
  put32(v, request);
  put32(v, 6);  // response sequence number
  put32(v, 1);  // sender's last TSN
  for (auto s : streams) put16(v, s);
  return chunk(130, v);
}

// The answer to reset request number `request`.
enum Result : std::uint32_t { PERFORMED = 1, BAD_NUMBER = 5, IN_PROGRESS = 6 };
Bytes answer(std::uint32_t request, Result result) {
  Bytes v;
  put16(v, 16);
  put16(v, 12);
  put32(v, request);
  put32(v, result);
  return chunk(130, v);
}

// Ports, the verification tag, then the chunks; the checksum over it all.
Bytes packet(std::uint32_t tag, std::initializer_list<Bytes> chunks) {
  Bytes b;
  put16(b, 5000);
  put16(b, 5000);
  put32(b, tag);
  put32(b, 0);
  for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
  const std::uint32_t sum = detail::sctp_checksum(b.data(), b.size());
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  return b;
}

Bytes corrupt(Bytes b) {
  b.back() ^= 0x40;
  return b;
}

// What of a packet from the far side reaches usrsctp: all of it, what is
// left of it, or nothing.
Bytes taken_in(detail::SctpCounts& counts, const Bytes& b) {
  Bytes kept;
  switch (counts.inbound(b.data(), b.size(), kept)) {
    case detail::SctpCheck::Pass::Whole:
      return b;
    case detail::SctpCheck::Pass::Kept:
      return kept;
    case detail::SctpCheck::Pass::None:
      break;
  }
  return {};
}

constexpr std::uint32_t OURS = 0x1a2b3c4d, THEIRS = 0x55667788, ELSEWHERE = 0x0badf00d;

TEST(SctpCheck, TheChecksumIsSctpsCrc32c) {
  const std::string nine = "123456789";
  EXPECT_EQ(detail::crc32c(reinterpret_cast<const std::uint8_t*>(nine.data()), nine.size()),
            0xe3069283u);
  const Bytes zeros(32, 0), ones(32, 0xff);
  EXPECT_EQ(detail::crc32c(zeros.data(), zeros.size()), 0x8a9136aau);
  EXPECT_EQ(detail::crc32c(ones.data(), ones.size()), 0x62a8ab43u);
  // A COOKIE ACK as usrsctp sent it on a connection of the game.
  const Bytes cookie_ack = {0x13, 0x88, 0x13, 0x88, 0xb1, 0x41, 0x0e, 0x37,
                            0xc0, 0x42, 0xe7, 0xa0, 0x0b, 0x00, 0x00, 0x04};
  EXPECT_TRUE(detail::sctp_checksum_ok(cookie_ack.data(), cookie_ack.size()));
  EXPECT_FALSE(detail::sctp_checksum_ok(corrupt(cookie_ack).data(), cookie_ack.size()));
}

// The far side's packets after a handshake we began, and what each counts:
// only what usrsctp itself would take in.
struct InboundCase {
  const char* what;
  std::vector<Bytes> incoming;
  std::uint64_t acknowledged;
  std::uint64_t asks;
};

TEST(SctpCheck, OnlyWhatUsrsctpBelievesIsCounted) {
  const Bytes good_sack = packet(OURS, {sack(101)});
  const std::vector<InboundCase> cases = {
      {"a SACK of everything", {good_sack}, 200, 0},
      {"a SACK of the first message", {packet(OURS, {sack(100)})}, 100, 0},
      {"the SACK with a wrong checksum", {corrupt(good_sack)}, 0, 0},
      {"the SACK under another association's tag", {packet(ELSEWHERE, {sack(101)})}, 0, 0},
      {"the SACK under the far side's own tag", {packet(THEIRS, {sack(101)})}, 0, 0},
      {"the SACK under no tag", {packet(0, {sack(101)})}, 0, 0},
      {"a SACK past all that was sent", {packet(OURS, {sack(5000)})}, 0, 0},
      {"a SACK past, then a true one", {packet(OURS, {sack(5000)}), good_sack}, 200, 0},
      {"a reset asked", {packet(OURS, {reset({1})})}, 0, 1},
      {"the reset with a wrong checksum", {corrupt(packet(OURS, {reset({1})}))}, 0, 0},
      {"the reset under another tag", {packet(ELSEWHERE, {reset({1})})}, 0, 0},
      {"the reset inside an INIT's packet", {packet(0, {init(1, THEIRS), reset({1})})}, 0, 0},
      // usrsctp drops an INIT-ACK that no INIT of ours waits for, and keeps
      // its tags.
      {"a new INIT-ACK, then the SACK", {packet(OURS, {init(2, ELSEWHERE)}), good_sack}, 200, 0},
      // A cookie under a tag we never settled on may restart the
      // association: nothing counts until our next packet shows which.
      {"a cookie under another tag, then the SACK",
       {packet(ELSEWHERE, {chunk(10, Bytes(8, 1))}), good_sack},
       0,
       0},
  };
  for (const auto& c : cases) {
    detail::SctpCounts counts;
    auto out = [&](const Bytes& b) { counts.outbound(b.data(), b.size()); };
    out(packet(0, {init(1, OURS)}));
    taken_in(counts, packet(OURS, {init(2, THEIRS)}));
    out(packet(THEIRS, {chunk(10, Bytes(8, 1)), open_request(99, 1)}));
    out(packet(THEIRS, {text(100, 1, 100), text(101, 1, 100)}));
    for (const auto& b : c.incoming) taken_in(counts, b);
    EXPECT_EQ(counts.delivery.acknowledged(1), c.acknowledged) << c.what;
    EXPECT_EQ(counts.tally.read().asks_in, c.asks) << c.what;
  }
}

// The same from the side that answered the far side's INIT, and after a
// restart that took: the tags usrsctp writes show which of ours it expects.
TEST(SctpCheck, TheTagsFollowWhatUsrsctpUses) {
  detail::SctpCounts counts;
  auto out = [&](const Bytes& b) { counts.outbound(b.data(), b.size()); };
  auto acked_by = [&](std::uint32_t tag, std::uint32_t tsn) {
    taken_in(counts, packet(tag, {sack(tsn)}));
    return counts.delivery.acknowledged(1);
  };
  taken_in(counts, packet(0, {init(1, THEIRS)}));
  out(packet(THEIRS, {init(2, OURS)}));
  out(packet(THEIRS, {chunk(11, {})}));  // COOKIE ACK
  out(packet(THEIRS, {text(100, 1, 10), text(101, 1, 10), text(102, 1, 10)}));
  EXPECT_EQ(acked_by(ELSEWHERE, 100), 0u);
  EXPECT_EQ(acked_by(OURS, 100), 10u);

  // The far side restarts under new tags, and usrsctp takes it.
  const std::uint32_t THEIRS_NOW = 0x99aabbcc, OURS_NOW = 0x31415926;
  taken_in(counts, packet(0, {init(1, THEIRS_NOW)}));
  out(packet(THEIRS_NOW, {init(2, OURS_NOW)}));
  EXPECT_EQ(acked_by(OURS, 101), 20u) << "usrsctp still expects the old tag";
  taken_in(counts, packet(OURS_NOW, {chunk(10, Bytes(8, 2))}));
  EXPECT_EQ(acked_by(OURS, 102), 20u) << "counted while the restart was open";
  EXPECT_EQ(acked_by(OURS_NOW, 102), 20u) << "counted while the restart was open";
  out(packet(THEIRS_NOW, {chunk(11, {})}));
  EXPECT_EQ(acked_by(OURS, 102), 20u) << "the old tag after the restart";
  EXPECT_EQ(acked_by(OURS_NOW, 102), 30u);
}

// What of the far side's packets reaches usrsctp, after a handshake and our
// own channel's open request on stream 1. Data on any other stream is taken
// out, and what else the packet holds still goes in.
struct GateCase {
  const char* what;
  std::vector<Bytes> incoming;
  std::vector<Bytes> reaching;  // empty: none of it
};

void shake_hands(detail::SctpCounts& counts) {
  const Bytes our_init = packet(0, {init(1, OURS)});
  counts.outbound(our_init.data(), our_init.size());
  taken_in(counts, packet(OURS, {init(2, THEIRS)}));
  const Bytes ours = packet(THEIRS, {chunk(10, Bytes(8, 1)), open_request(1, 1)});
  counts.outbound(ours.data(), ours.size());
}

TEST(SctpCheck, OnlyStreamsOfOurChannelsLetDataIn) {
  auto in = [](std::initializer_list<Bytes> chunks) { return packet(OURS, chunks); };
  const Bytes heartbeat = chunk(4, Bytes(8, 0));
  const std::vector<GateCase> cases = {
      {"data on our channel's stream", {in({text(7, 1, 20)})}, {in({text(7, 1, 20)})}},
      {"a SACK and a heartbeat", {in({sack(1), heartbeat})}, {in({sack(1), heartbeat})}},
      {"data on a stream nobody opened", {in({text(7, 5, 20)})}, {{}}},
      {"such data between data of ours and a SACK",
       {in({text(7, 1, 20), text(8, 5, 21), sack(1)})},
       {in({text(7, 1, 20), sack(1)})}},
      {"data that came before its channel's open request",
       {in({text(8, 4, 20)}), in({open_request(7, 4), text(8, 4, 20)})},
       {{}, in({open_request(7, 4), text(8, 4, 20)})}},
      {"the far side's channel, then data on it",
       {in({open_request(7, 4)}), in({text(8, 4, 20)})},
       {in({open_request(7, 4)}), in({text(8, 4, 20)})}},
      {"a second channel of the far side's",
       {in({open_request(7, 4)}), in({open_request(8, 6), sack(1)}), in({text(9, 6, 20)})},
       {in({open_request(7, 4)}), in({sack(1)}), {}}},
      {"an open request usrsctp would not believe",
       {corrupt(in({open_request(7, 4)})), in({text(8, 4, 20)})},
       {{}, {}}},
      {"an open request under another tag", {packet(ELSEWHERE, {open_request(7, 4)})}, {{}}},
      {"chunked data on a stream nobody opened", {in({chunk(64, Bytes(16 + 20, 0))})}, {{}}},
      {"a reset of our channel's stream", {in({reset({1})})}, {in({reset({1})})}},
      {"a reset of a stream nobody opened", {in({reset({1, 9}), sack(1)})}, {in({sack(1)})}},
      {"a reset of every stream", {in({reset({})})}, {{}}},
  };
  for (const auto& c : cases) {
    detail::SctpCounts counts;
    shake_hands(counts);
    std::vector<Bytes> got;
    for (const auto& b : c.incoming) got.push_back(taken_in(counts, b));
    EXPECT_EQ(got, c.reaching) << c.what;
  }
}

TEST(SctpCheck, AStreamThatEndedLetsNothingMoreIn) {
  detail::SctpCounts counts;
  shake_hands(counts);
  auto reaches = [&](std::initializer_list<Bytes> chunks) {
    return !taken_in(counts, packet(OURS, chunks)).empty();
  };
  ASSERT_TRUE(reaches({open_request(7, 4)}));
  counts.check.ended(4);
  EXPECT_FALSE(reaches({text(8, 4, 20)}));
  EXPECT_FALSE(reaches({reset({4})})) << "a reset now would set the stream up anew";
  EXPECT_FALSE(reaches({open_request(9, 4)}));
  EXPECT_FALSE(reaches({open_request(9, 6)})) << "the far side has had its one channel";
  EXPECT_TRUE(reaches({text(9, 1, 20)})) << "our own channel's stream";
}

// One moment of a connection as its StreamGate sees it: a packet of ours, a
// chunk from the far side and whether the gate takes it out, or sctpdec
// letting a stream go.
struct GateStep {
  enum class Kind { Ours, Theirs, Ended } kind;
  Bytes chunk;
  std::uint16_t stream = 0;
  bool refused = false;
  bool genuine = true;         // as usrsctp would take the far side's packet
  std::uint32_t tag = THEIRS;  // the tag of a packet of ours
};
GateStep ours(Bytes c, std::uint32_t tag = THEIRS) {
  return {GateStep::Kind::Ours, std::move(c), 0, false, true, tag};
}
GateStep passes(Bytes c) { return {GateStep::Kind::Theirs, std::move(c)}; }
GateStep refused(Bytes c) { return {GateStep::Kind::Theirs, std::move(c), 0, true}; }
// A packet usrsctp would not believe.
GateStep forged(Bytes c) { return {GateStep::Kind::Theirs, std::move(c), 0, true, false}; }
GateStep ended(std::uint16_t stream) { return {GateStep::Kind::Ended, {}, stream}; }

struct GateHistory {
  const char* what;
  std::vector<GateStep> steps;
};

// A stream that ended still takes the far side's repeat of a reset usrsctp
// has answered, since only the answer can have been lost; nothing else on
// it gets in. And I-DATA opens and carries a channel as DATA does.
TEST(SctpCheck, TheGateFollowsTheFarSidesResetsAndChunks) {
  const Bytes words(20, 'm');
  const GateStep their_channel = passes(open_request(7, 4));
  const std::vector<GateHistory> cases = {
      {"a reset repeated after its stream ended",
       {their_channel, passes(text(8, 4, 20)), passes(reset({4}, 20)), ours(answer(20, PERFORMED)),
        ended(4), refused(text(9, 4, 20)), passes(reset({4}, 20)), refused(reset({4}, 21)),
        refused(reset({4, 9}, 20)), refused(reset({9}, 20)), forged(reset({4}, 20))}},
      {"a reset usrsctp has not answered",
       {their_channel, passes(reset({4}, 20)), ended(4), refused(reset({4}, 20))}},
      {"an answer to another request",
       {their_channel, passes(reset({4}, 20)), ours(answer(19, PERFORMED)), ended(4),
        refused(reset({4}, 20))}},
      {"an answer that usrsctp did not count the request",
       {their_channel, passes(reset({4}, 22)), ours(answer(22, BAD_NUMBER)), passes(reset({4}, 20)),
        ours(answer(20, PERFORMED)), ended(4), refused(reset({4}, 22)), passes(reset({4}, 20))}},
      {"a reset answered while it waits for data",
       {their_channel, passes(reset({4}, 20)), ours(answer(20, IN_PROGRESS)), ended(4),
        passes(reset({4}, 20))}},
      {"an answer from before a restart",
       {their_channel, passes(reset({4}, 20)), ours(answer(20, PERFORMED)), ended(4),
        ours(chunk(11, {}), 0x99aabbcc), refused(reset({4}, 20))}},
      {"a stream let go that was never open",
       {their_channel, passes(reset({4}, 20)), ours(answer(20, PERFORMED)), ended(4), ended(9),
        refused(reset({4, 9}, 20))}},
      {"the far side's channel in I-DATA",
       {passes(idata(7, 4, DCEP, OPEN_X)), passes(idata(8, 4, TEXT, words)),
        passes(text(9, 4, 20))}},
      {"our channel in I-DATA",
       {ours(idata(1, 2, DCEP, OPEN_X)), passes(idata(7, 2, TEXT, words))}},
      {"I-DATA on a stream nobody opened", {refused(idata(7, 5, TEXT, words))}},
      {"a second channel in I-DATA", {their_channel, refused(idata(8, 6, DCEP, OPEN_X))}},
      {"an I-DATA open request usrsctp would not believe",
       {forged(idata(7, 4, DCEP, OPEN_X)), refused(idata(8, 4, TEXT, words))}},
      // The field after the message id is the fragment's number here.
      {"a later I-DATA fragment numbered like DCEP", {refused(idata(7, 4, DCEP, OPEN_X, 0x01))}},
  };
  for (const auto& c : cases) {
    detail::StreamGate gate;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const GateStep& step = c.steps[i];
      if (step.kind == GateStep::Kind::Ended) {
        gate.ended(step.stream);
        continue;
      }
      const Bytes b = packet(step.kind == GateStep::Kind::Ours ? step.tag : OURS, {step.chunk});
      if (step.kind == GateStep::Kind::Ours) {
        gate.sent(b.data(), b.size());
        continue;
      }
      std::vector<std::size_t> out;
      gate.refused(b.data(), b.size(), step.genuine, out);
      EXPECT_EQ(!out.empty(), step.refused) << c.what << ", step " << i;
    }
  }
}

// The far side resets our channel's stream and our answer is lost. Its
// repeat reaches usrsctp after the stream ended and counts as asked again,
// as usrsctp answers it again; a reset the gate takes out of a packet counts
// nothing, and what else the packet holds still counts.
TEST(SctpCheck, WhatTheGateTakesOutIsNotCounted) {
  detail::SctpCounts counts;
  shake_hands(counts);
  auto out = [&](const Bytes& b) { counts.outbound(b.data(), b.size()); };
  out(packet(THEIRS, {text(2, 1, 100)}));
  const Bytes first = packet(OURS, {reset({1}, 20)});
  EXPECT_EQ(taken_in(counts, first), first);
  out(packet(THEIRS, {answer(20, PERFORMED)}));
  counts.check.ended(1);
  const Bytes again = packet(OURS, {reset({1}, 20)});
  EXPECT_EQ(taken_in(counts, again), again);
  EXPECT_EQ(counts.tally.read().asks_in, 2u);
  EXPECT_EQ(taken_in(counts, packet(OURS, {reset({1}, 21), sack(2)})), packet(OURS, {sack(2)}));
  EXPECT_EQ(counts.tally.read().asks_in, 2u) << "a reset taken out counted as asked";
  EXPECT_EQ(counts.delivery.acknowledged(1), 100u) << "the SACK beside it";
}

// A SACK for the last bytes in flight may be counted on GStreamer's thread
// at any moment of a send that finds the window full: before the window is
// read, after it, or after the message is held. Whichever, the message goes
// out now or a wake-up is on its way to hand it on.
TEST(SctpCheck, NoAcknowledgementSlipsPastASendThatHolds) {
  enum class Sack { Before, AfterReading, AfterHolding, Never };
  for (Sack when : {Sack::Before, Sack::AfterReading, Sack::AfterHolding, Sack::Never}) {
    detail::HoldFlags flags;
    bool acknowledged = false, handed = false, held = false;
    int wakes = 0;
    auto sack = [&] {
      acknowledged = true;
      if (flags.wake_due()) ++wakes;
    };
    if (when == Sack::Before) sack();
    detail::send_or_hold(
        flags,
        [&] {
          const bool fits = acknowledged;
          if (when == Sack::AfterReading) sack();
          handed = fits;
          return fits;
        },
        [&] { held = true; });
    if (when == Sack::AfterHolding) sack();
    const int w = static_cast<int>(when);
    EXPECT_NE(handed, held) << w;
    EXPECT_EQ(wakes, held && when != Sack::Never ? 1 : 0) << w;
    EXPECT_EQ(flags.holding.load(), held) << w << ": a later SACK would not wake it";
  }
}

}  // namespace
}  // namespace qv
