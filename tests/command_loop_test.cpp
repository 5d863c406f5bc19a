// The command loop over stand-in connections, driven step by step on the
// test's own run time: what a session keeps between commands, and what it
// does when the game lets go of it.
#include "network/command_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/connection_code.hpp"
#include "support/drain.hpp"
#include "support/fake_webrtc.hpp"
#include "support/runtime_events.hpp"
#include "support/signal_code.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeChannel;
using test::FakeConnection;
using test::FakeFactory;

constexpr const char* OWN_ID = "guest-1";

std::string code_text(std::string kind, std::string peer_id, std::uint8_t map_id) {
  return encode_connection_code(
             test::signal_code(kind, std::move(peer_id), "Ani", map_id, "v=0\r\n"))
      .value();
}

struct CommandLoop : ::testing::Test, test::RuntimeAndEvents {
  std::shared_ptr<FakeFactory> fake = std::make_shared<FakeFactory>();
  std::vector<FakeConnection*> connections;  // alive while the loop holds them
  std::optional<QueueSender<NetCommand>> commands;
  RtQueueReceiver<NetCommand> command_rx;
  EventSender& event_tx = tx;
  std::optional<QueueReceiver<NetEvent>>& event_rx = rx;
  std::vector<NetEvent> log;
  bool ended = false;

  CommandLoop() {
    auto [ctx, crx] = rt_queue_new<NetCommand>();
    commands.emplace(std::move(ctx));
    command_rx = std::move(crx);
    fake->prepare = [this](FakeConnection& c) { connections.push_back(&c); };
  }

  // The loop borrows these for its whole run.
  const std::string own_id = OWN_ID;
  NetworkOptions options;

  void start(bool is_host) {
    options.factory = fake;
    options.gather_timeout = 100ms;
    asio::co_spawn(rt->io, run_network_loop(event_tx, command_rx, is_host, own_id, options),
                   [this](std::exception_ptr e) {
                     ended = true;
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& x) {
                       ADD_FAILURE() << "the loop failed: " << x.what();
                     }
                   });
  }
  void send(NetCommand c) { EXPECT_FALSE(commands->send(std::move(c)).has_value()); }

  // Runs the loop until the condition holds (or it ends, or 5 s pass).
  template <class Cond>
  bool run_until(Cond cond) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      if (event_rx) test::drain_into(*event_rx, log);
      if (cond() || ended || std::chrono::steady_clock::now() > deadline) return cond();
      rt->io.restart();
      rt->io.run_one_for(5ms);
    }
  }
  template <class T>
  std::size_t count() const {
    std::size_t n = 0;
    for (auto& e : log) n += std::holds_alternative<T>(e);
    return n;
  }
  // Sends the command and runs until it has produced `events` more events.
  void serve(NetCommand c, std::size_t events = 1) {
    const std::size_t before = log.size();
    send(std::move(c));
    ASSERT_TRUE(run_until([&] { return log.size() >= before + events; }));
  }
  std::string last_status() const {
    auto* s = log.empty() ? nullptr : std::get_if<ev::Status>(&log.back());
    return s ? s->text : "<not a status>";
  }
  const ev::MapSelected* last_map() const {
    return log.empty() ? nullptr : std::get_if<ev::MapSelected>(&log.back());
  }
  void close() {
    send(cmd::Close{});
    ASSERT_TRUE(run_until([&] { return ended; }));
    EXPECT_TRUE(std::holds_alternative<ev::Closed>(log.back()));
  }
};

TEST_F(CommandLoop, GuestOfferFiledButNotWrittenBlocksLaterOffersOneFailedEarlierDoesNot) {
  int made = 0;
  fake->prepare = [&](FakeConnection& c) {
    if (made++ == 0) {
      c.script.fail_local = "boom";
    } else {
      c.script.sdp_extra = std::string(MAX_CODE_CHARS, 'x');
    }
  };
  start(false);
  ASSERT_TRUE(run_until([&] { return count<ev::Ready>() == 1; }));
  serve(cmd::CreateOffer{OWN_ID, "Ani", 0});
  EXPECT_EQ(last_status(), "Gagal menyiapkan offer WebRTC: boom");
  serve(cmd::CreateOffer{OWN_ID, "Ani", 0});
  EXPECT_EQ(last_status(), "Kode koneksi yang dibuat melebihi batas ukuran.");
  serve(cmd::CreateOffer{OWN_ID, "Ani", 0});
  EXPECT_EQ(last_status(), "Sesi tamu sudah memiliki koneksi yang sedang dipakai.");
  EXPECT_EQ(fake->made.size(), 2u);
  // The filed connection still takes the hub's answer.
  serve(cmd::AcceptAnswer{code_text("answer", OWN_ID, 2)});
  ASSERT_NE(last_map(), nullptr);
  close();
  EXPECT_TRUE(fake->made[0]->released);
  EXPECT_FALSE(fake->made[0]->closed);
  EXPECT_TRUE(fake->made[1]->closed);
}

TEST_F(CommandLoop, EveryAnswerGoesToTheConnectionAndItsOutcomeDecides) {
  fake->script.remote_outcomes = {"", "", "already answered"};
  start(false);
  serve(cmd::CreateOffer{OWN_ID, "Ani", 0}, 2);  // Ready, LocalCode
  ASSERT_EQ(count<ev::LocalCode>(), 1u);
  for (std::uint8_t map : {1, 3}) {
    serve(cmd::AcceptAnswer{code_text("answer", OWN_ID, map)});
    ASSERT_NE(last_map(), nullptr);
    EXPECT_EQ(last_map()->map_id, map);
  }
  serve(cmd::AcceptAnswer{code_text("answer", OWN_ID, 2)});
  EXPECT_EQ(last_status(), "Answer P2P tidak dapat diterima: already answered");
  EXPECT_EQ(fake->made[0]->remote_descriptions, 3u);
  close();
}

// A guest that left keeps its id taken; the hub's own id is never a guest's,
// or that guest's states, hits and chat would pass as the hub's.
TEST_F(CommandLoop, HubRefusesOffersUnderAnIdOfTheRoom) {
  start(true);
  serve(cmd::AcceptOffer{code_text("offer", "g1", 1)}, 3);  // Ready, MapSelected, LocalCode
  ASSERT_EQ(count<ev::LocalCode>(), 1u);
  ASSERT_EQ(connections.size(), 1u);
  // Its channel arrives, opens and closes: the guest has come and gone.
  auto channel = std::make_shared<FakeChannel>();
  connections[0]->ondatachannel(channel);
  channel->onopen();
  channel->closed_by_peer();
  ASSERT_TRUE(run_until([&] { return count<ev::PeerDisconnected>() == 1; }));
  for (const std::string id : {"g1", OWN_ID}) {
    SCOPED_TRACE(id);
    serve(cmd::AcceptOffer{code_text("offer", id, 2)});
    EXPECT_EQ(last_status(), "Peer dari kode ini sudah terhubung.");
    EXPECT_EQ(count<ev::MapSelected>(), 1u);
  }
  EXPECT_EQ(fake->made.size(), 1u);
  // Another id is still welcome.
  serve(cmd::AcceptOffer{code_text("offer", "g2", 2)}, 2);
  EXPECT_EQ(count<ev::LocalCode>(), 2u);
  close();
}

// Closes that each take a while run side by side: by the time the first is
// done, every one has begun, and Closed follows the last.
TEST_F(CommandLoop, CloseRunsEveryConnectionsCloseAtOnce) {
  fake->script.close_delay = 50ms;
  std::size_t begun_when_first_done = 0;
  fake->prepare = [&](FakeConnection& c) {
    c.on_closed = [&] {
      if (begun_when_first_done > 0) return;
      for (auto& made : fake->made) begun_when_first_done += made->closing;
    };
    connections.push_back(&c);
  };
  start(true);
  for (const char* id : {"g1", "g2", "g3"}) serve(cmd::AcceptOffer{code_text("offer", id, 1)}, 2);
  ASSERT_EQ(fake->made.size(), 3u);
  close();
  EXPECT_EQ(begun_when_first_done, 3u);
  for (auto& made : fake->made) {
    EXPECT_TRUE(made->closed);
    EXPECT_TRUE(made->released);
  }
}

// The game drops its session while the hub gathers for an offer: that offer
// and the one queued behind it are both answered and filed, then the loop
// ends by itself and lets every connection go without closing it.
TEST_F(CommandLoop, HubDroppedDuringAnOfferFinishesItServesTheRestAndEndsQuietly) {
  fake->script.gather_after = 30ms;
  bool first_released_when_second_made = true;
  fake->prepare = [&](FakeConnection& c) {
    if (connections.empty()) {
      c.on_local_applied = [this] {
        commands.reset();
        event_rx.reset();
      };
    } else {
      first_released_when_second_made = fake->made[0]->released;
    }
    connections.push_back(&c);
  };
  start(true);
  send(cmd::AcceptOffer{code_text("offer", "g1", 1)});
  send(cmd::AcceptOffer{code_text("offer", "g2", 1)});
  ASSERT_TRUE(run_until([&] { return ended; }));
  ASSERT_EQ(fake->made.size(), 2u);
  EXPECT_FALSE(first_released_when_second_made) << "the first offer was filed";
  for (auto& made : fake->made) {
    EXPECT_TRUE(made->local_applied);
    EXPECT_TRUE(made->released);
    EXPECT_FALSE(made->closed);
  }
}

// A connection that fails before it ever connected, or has not connected
// within its limit, is reported once in the player's own words and closed;
// a hub's lobby goes on. One that connects, or that Close ends, is left alone.
struct WatchCase {
  const char* name;
  bool hub;
  RTCPeerConnectionState state;
  RTCIceConnectionState ice;
  const char* reason;  // none: no report
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

struct ConnectWatch : CommandLoop, ::testing::WithParamInterface<WatchCase> {};

TEST_P(ConnectWatch, ReportsWhatCannotBeMadeOnce) {
  const WatchCase& c = GetParam();
  const auto limit = 150ms;
  options.answer_wait = c.hub ? limit : 10 * limit;
  options.connect_limit = c.hub ? 10 * limit : limit;
  fake->prepare = [&](FakeConnection& made) {
    connections.push_back(&made);
    made.log->state = c.state;
    made.log->ice_state = c.ice;
  };
  start(c.hub);
  if (c.hub) {
    serve(cmd::AcceptOffer{code_text("offer", "g1", 1)}, 3);  // Ready, MapSelected, LocalCode
  } else {
    serve(cmd::CreateOffer{OWN_ID, "Ani", 0}, 2);  // Ready, LocalCode
    serve(cmd::AcceptAnswer{code_text("answer", OWN_ID, 2)});
  }
  const auto applied = std::chrono::steady_clock::now();
  ASSERT_EQ(fake->made.size(), 1u);
  auto& log_of = *fake->made[0];
  const bool reported = run_until([&] { return count<ev::Status>() > 0; });
  if (!c.reason) {
    // Long past the limit: still nothing.
    run_until([&] { return std::chrono::steady_clock::now() - applied > 4 * limit; });
    EXPECT_FALSE(reported) << last_status();
    EXPECT_FALSE(log_of.closed);
  } else {
    ASSERT_TRUE(reported);
    EXPECT_EQ(last_status(), connection_failed_text(c.hub, c.reason));
    if (std::string(c.reason) == "timed out") {
      EXPECT_GE(std::chrono::steady_clock::now() - applied, limit);
    }
    ASSERT_TRUE(run_until([&] { return log_of.closed; }));
    run_until([&] { return std::chrono::steady_clock::now() - applied > 4 * limit; });
    EXPECT_EQ(count<ev::Status>(), 1u);
  }
  if (c.hub) {
    // The lobby takes the next guest; the failed one stays filed.
    serve(cmd::AcceptOffer{code_text("offer", "g2", 1)}, 2);
    EXPECT_EQ(count<ev::LocalCode>(), 2u);
    serve(cmd::AcceptOffer{code_text("offer", "g1", 1)});
    EXPECT_EQ(last_status(), "Peer dari kode ini sudah terhubung.");
  }
  close();
}

using S = RTCPeerConnectionState;
using I = RTCIceConnectionState;
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectWatch,
    ::testing::Values(WatchCase{"HubIceFailed", true, S::Failed, I::Failed, "ICE failed"},
                      WatchCase{"HubDtlsFailed", true, S::Failed, I::Connected, "DTLS failed"},
                      WatchCase{"HubNeverConnects", true, S::Connecting, I::Checking, "timed out"},
                      WatchCase{"HubConnects", true, S::Connected, I::Connected, nullptr},
                      WatchCase{"GuestIceFailed", false, S::Failed, I::Failed, "ICE failed"},
                      WatchCase{"GuestNeverConnects", false, S::Connecting, I::Checking,
                                "timed out"},
                      WatchCase{"GuestConnects", false, S::Connected, I::Completed, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Close ends a connection the watch still waits for: no report follows.
TEST_F(CommandLoop, ClosingASessionEndsItsConnectWatchQuietly) {
  options.answer_wait = 100ms;
  start(true);
  serve(cmd::AcceptOffer{code_text("offer", "g1", 1)}, 3);
  close();
  auto after = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - after < 300ms) {
    rt->io.restart();
    rt->io.run_one_for(5ms);
  }
  test::drain_into(*event_rx, log);
  EXPECT_EQ(count<ev::Status>(), 0u);
}

}  // namespace
}  // namespace qv
