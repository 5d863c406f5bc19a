// When a close may end, decided without a network: the transport's states,
// what the probes have counted, and the order of the close's stages.
#include "platform/webrtc/close_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using detail::ChannelBacklog;
using detail::CloseSigns;
using detail::DtlsState;
using detail::IceState;
using detail::SctpState;
using detail::TallyReading;
using detail::TransportState;

// Up and carrying channels.
TransportState connected() {
  // Every layer here is Connected, so a test that changes a single field shows the effect of that
  // field alone.
  TransportState t;
  t.connection = RTCPeerConnectionState::Connected;
  t.ice = IceState::Connected;
  t.sctp = SctpState::Connected;
  t.dtls = DtlsState::Connected;
  return t;
}

// A name, one change applied to the connected state, and whether transport_gone must then report
// the transport as gone.
struct TransportCase {
  const char* what;
  void (*change)(TransportState&);
  bool gone;
};

TEST(CloseSteps, TheTransportIsGoneOnceAnyLayerUnderTheChannelsHasEnded) {
  // Only an ended layer counts as gone: Failed or Closed for the connection and for ICE, Closed
  // for the association, Closed or Failed for DTLS, or webrtcbin no longer existing. Disconnected
  // or still-connecting states are not gone, because they may recover.
  const std::vector<TransportCase> cases = {
      {"connected", [](TransportState&) {}, false},
      {"webrtcbin torn down", [](TransportState& t) { t.exists = false; }, true},
      {"the connection failed",
       [](TransportState& t) { t.connection = RTCPeerConnectionState::Failed; }, true},
      {"the connection closed",
       [](TransportState& t) { t.connection = RTCPeerConnectionState::Closed; }, true},
      {"the connection only disconnected",
       [](TransportState& t) { t.connection = RTCPeerConnectionState::Disconnected; }, false},
      {"ICE failed", [](TransportState& t) { t.ice = IceState::Failed; }, true},
      {"ICE closed", [](TransportState& t) { t.ice = IceState::Closed; }, true},
      {"ICE only disconnected", [](TransportState& t) { t.ice = IceState::Disconnected; }, false},
      {"the association closed", [](TransportState& t) { t.sctp = SctpState::Closed; }, true},
      {"DTLS ended", [](TransportState& t) { t.dtls = DtlsState::Closed; }, true},
      {"DTLS failed", [](TransportState& t) { t.dtls = DtlsState::Failed; }, true},
      {"DTLS still connecting", [](TransportState& t) { t.dtls = DtlsState::Connecting; }, false},
      {"no association yet",
       [](TransportState& t) {
         // With the association unset and DTLS back at New, the channels have not come up yet. The
         // table expects this state not to count as gone.
         t.sctp.reset();
         t.dtls = DtlsState::New;
       },
       false},
  };
  // Each case starts again from connected(), so changes never carry over from one case to the
  // next.
  for (const auto& c : cases) {
    TransportState t = connected();
    c.change(t);
    EXPECT_EQ(detail::transport_gone(t), c.gone) << c.what;
  }
}

// A name, the signs read during a close, and whether close_said must accept them.
struct SaidCase {
  const char* what;
  CloseSigns signs;
  bool said;
};

// The transport defaults to connected(), so in most cases only the confirmed flag and the tally
// decide the result.
CloseSigns reading(bool confirmed, TallyReading tally, TransportState t = connected()) {
  return CloseSigns{t, confirmed, tally};
}

TEST(CloseSteps, TheCloseHasSaidAllOnceEveryResetIsConfirmedAnsweredAndOnTheWire) {
  // DTLS Closed is enough on its own. The last case expects close_said to be true even though it
  // is unconfirmed with a tally of 3 asks, 0 answers and 0 on the wire.
  TransportState dtls_ended = connected();
  dtls_ended.dtls = DtlsState::Closed;
  // asks_in, answers_out, last_reset, wire
  const std::vector<SaidCase> cases = {
      {"all confirmed, answered and on the wire", reading(true, {1, 1, 5, 5}), true},
      {"a channel the far side has not reset yet", reading(false, {1, 1, 5, 5}), false},
      {"a reset of the far side not answered yet", reading(true, {2, 1, 5, 5}), false},
      {"our answer not on the wire yet", reading(true, {1, 1, 5, 4}), false},
      {"later packets on the wire too", reading(true, {1, 1, 5, 9}), true},
      {"nothing asked, our own reset on the wire", reading(true, {0, 0, 2, 2}), true},
      {"nothing confirmed, answered or sent, but DTLS has ended",
       reading(false, {3, 0, 5, 0}, dtls_ended), true},
  };
  // The result is false if any one check falls short. With 2 asks and 1 answer, the far side's
  // reset is still unanswered. With last_reset 5 and wire 4, our answer has not left yet. A wire
  // count of 9 is past 5, so it passes.
  for (const auto& c : cases) EXPECT_EQ(detail::close_said(c.signs), c.said) << c.what;
}

// sent_on is optional: it stays unknown until the stream is known.
struct BacklogCase {
  const char* what;
  ChannelBacklog backlog;  // queued, held, handed, sent on
  bool flushed;
};

// A reset asked for while SCTP has not yet sent on all the channel was given
// drops the rest: the last message of a close would never arrive.
TEST(CloseSteps, AChannelIsFlushedOnlyOnceSctpHasSentOnAllItWasGiven) {
  // The channel is flushed when nothing is queued or held and the known sent_on count has reached
  // the handed count. For example, 4107 handed with 4106 sent on is not flushed. The exception is
  // a channel that was never handed anything: it counts as flushed even with no stream.
  const std::vector<BacklogCase> cases = {
      {"nothing ever sent", {0, 0, 0, std::nullopt}, true},
      {"all sent on", {0, 0, 4107, 4107}, true},
      {"SCTP has sent on more (a later count)", {0, 0, 4107, 4200}, true},
      {"the last byte not yet sent on", {0, 0, 4107, 4106}, false},
      {"the last small message after a large one not sent on", {0, 0, 4107, 4100}, false},
      {"nothing sent on yet", {0, 0, 4107, 0}, false},
      {"the stream not known yet", {0, 0, 4107, std::nullopt}, false},
      {"still in webrtcbin's queue", {7, 0, 4100, 4100}, false},
      {"a message held back by the window", {0, 1, 4107, 4107}, false},
  };
  // The checks apply to each backlog on its own, with no state kept between cases.
  for (const auto& c : cases) EXPECT_EQ(detail::backlog_flushed(c.backlog), c.flushed) << c.what;
}

// A close's side as a script: what it reads at each step, and what the
// close did to it.
struct ScriptedSide final : detail::CloseSide {
  // flushed() returns this flag, so a test opens the reset stage by setting it to true.
  bool queues_empty = false;
  // This starts unconfirmed with an all-zero tally, so close_said stays false until a test sets
  // signs that pass.
  CloseSigns now = reading(false, {});
  // wire_idle() returns this flag. The close ends only once it is true.
  bool idle = false;
  // Calls are recorded in order, so a test can check both the order of reset and watch and that
  // each happens only once.
  std::vector<std::string> done;

  bool flushed() override { return queues_empty; }
  void reset_channels() override { done.push_back("reset"); }
  CloseSigns signs() override { return now; }
  void watch_wire() override { done.push_back("watch"); }
  bool wire_idle() override { return idle; }
};

TEST(CloseSteps, ACloseResetsOnceTheQueuesAreEmptyThenWaitsForItsWordsAndTheWire) {
  ScriptedSide side;
  detail::CloseSteps close;
  // The queues are not empty yet, so the step neither resets nor ends.
  EXPECT_FALSE(close.step(side, false));
  EXPECT_TRUE(side.done.empty()) << "reset before the queued messages left";

  side.queues_empty = true;
  // The reset comes on the first step after the flush, but the close still waits for the far side.
  EXPECT_FALSE(close.step(side, false));
  EXPECT_EQ(side.done, std::vector<std::string>{"reset"});

  // Each tally below fails one check in turn: first answers 0 of 1 asks, then wire 3 of last_reset
  // 4.
  side.now = reading(true, {1, 0, 3, 3});  // our answer not sent yet
  EXPECT_FALSE(close.step(side, false));
  side.now = reading(true, {1, 1, 4, 3});  // sent, not on the wire yet
  EXPECT_FALSE(close.step(side, false));
  side.now = reading(true, {1, 1, 4, 4});
  // At {1,1,4,4} every check passes, so this step starts watching the wire. The step still returns
  // false because the wire is not idle.
  EXPECT_FALSE(close.step(side, false)) << "ended before the last packet left";
  EXPECT_EQ(side.done, (std::vector<std::string>{"reset", "watch"}));

  side.idle = true;
  // With the wire idle, the step ends the close without calling reset or watch again.
  EXPECT_TRUE(close.step(side, false));
  EXPECT_EQ(side.done, (std::vector<std::string>{"reset", "watch"}));
}

// The queues have emptied but SCTP sends on the last messages (100, 4000
// and 7 bytes) only a step at a time: the reset waits for the last byte.
TEST(CloseSteps, ACloseResetsOnlyOnceSctpHasSentOnTheLastMessage) {
  // Here the signs always pass and the wire is always idle, so the backlog is the only thing
  // holding the close back.
  struct LaggingSide final : detail::CloseSide {
    ChannelBacklog backlog{0, 0, 4107, std::nullopt};
    std::vector<std::string> done;
    bool flushed() override { return detail::backlog_flushed(backlog); }
    void reset_channels() override { done.push_back("reset"); }
    CloseSigns signs() override { return reading(true, {0, 0, 1, 1}); }
    void watch_wire() override { done.push_back("watch"); }
    bool wire_idle() override { return true; }
  } side;
  detail::CloseSteps close;
  // Every count below 4107 fails backlog_flushed, so no reset happens on any of these steps.
  for (std::uint64_t sent_on : {0u, 100u, 4100u, 4106u}) {
    side.backlog.sent_on = sent_on;
    EXPECT_FALSE(close.step(side, false)) << sent_on;
    EXPECT_TRUE(side.done.empty()) << "reset with " << sent_on << " of 4107 bytes sent on";
  }
  side.backlog.sent_on = 4107;
  // A single step resets, finds the signs already said, watches, and sees the wire idle, so it
  // ends then and there.
  EXPECT_TRUE(close.step(side, false));
  EXPECT_EQ(side.done, (std::vector<std::string>{"reset", "watch"}));
}

TEST(CloseSteps, ACloseOverADeadTransportEndsAtOnce) {
  ScriptedSide side;
  side.queues_empty = true;
  // This tally fails every count check on its own. Setting DTLS to Closed on the next line is what
  // makes the close count as said.
  side.now = reading(false, {2, 0, 7, 1});
  side.now.transport.dtls = DtlsState::Closed;
  side.idle = true;  // nothing flows
  detail::CloseSteps close;
  // All three stages pass on the first step, yet reset and watch are both still called in order.
  EXPECT_TRUE(close.step(side, false));
  EXPECT_EQ(side.done, (std::vector<std::string>{"reset", "watch"}));
}

// The expected calls show how far the close got before the late step.
struct LateCase {
  const char* what;
  int steps_before;  // steps on time before the late one
  bool queues_empty, said;
  std::vector<std::string> done;
};

// Past the deadline a close waits for nothing more, but the far side still
// gets its resets.
TEST(CloseSteps, PastTheDeadlineACloseEndsAtItsNextStep) {
  // A late step always returns true and always includes a reset, even one issued for the first
  // time, as in the first case. Watch appears only where the signs had already passed before the
  // deadline.
  const std::vector<LateCase> cases = {
      {"still flushing", 1, false, false, {"reset"}},
      {"waiting for the far side", 1, true, false, {"reset"}},
      {"waiting for the wire", 1, true, true, {"reset", "watch"}},
      {"at its first step", 0, false, false, {"reset"}},
  };
  for (const auto& c : cases) {
    ScriptedSide side;
    side.queues_empty = c.queues_empty;
    // These signs are confirmed, answered and on the wire, so an on-time step moves on to
    // watching.
    if (c.said) side.now = reading(true, {0, 0, 1, 1});
    detail::CloseSteps close;
    // None of these setups can finish on time: the queues are full, the signs are unsaid, or the
    // wire is not idle.
    for (int i = 0; i < c.steps_before; ++i) EXPECT_FALSE(close.step(side, false)) << c.what;
    // The second argument marks the step as past the deadline.
    EXPECT_TRUE(close.step(side, true)) << c.what;
    EXPECT_EQ(side.done, c.done) << c.what;
  }
}

}  // namespace
}  // namespace qv
