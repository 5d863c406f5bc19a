// STUN host look-ups: what is remembered, for how long, and who waits. A
// scripted resolver and a hand-moved clock stand in for DNS and time.
#include "platform/webrtc/stun_lookup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "network/session_start.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using State = StunLookups::State;

// Shared with the look-up threads, which may outlive a test.
struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::string> addresses;  // a name not here does not resolve
  int calls = 0;
  int returned = 0;
  bool hold = false;  // the resolver blocks until released
  std::atomic<StunLookups::Clock::rep> ticks{StunLookups::Clock::duration(1h).count()};

  std::optional<std::string> resolve(const std::string& host) {
    std::unique_lock lock(mutex);
    ++calls;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
    ++returned;
    changed.notify_all();
    auto it = addresses.find(host);
    if (it == addresses.end()) return std::nullopt;
    return it->second;
  }
};

class StunLookupsTest : public ::testing::Test {
 protected:
  std::shared_ptr<Script> script = std::make_shared<Script>();
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);

  // The resolver and the clock are the test's; the limit and the failure
  // window are those every session gets, unless a test gives its own limit.
  std::unique_ptr<StunLookups> make(std::optional<StunLookups::Clock::duration> limit = {}) {
    StunLookups::Settings s;
    s.resolve = [script = script](const std::string& host) { return script->resolve(host); };
    s.now = [script = script] {
      return StunLookups::Clock::time_point(StunLookups::Clock::duration(script->ticks.load()));
    };
    if (limit) s.limit = *limit;
    return std::make_unique<StunLookups>(std::move(s));
  }
  void advance(StunLookups::Clock::duration by) { script->ticks += by.count(); }
  void answer(const std::string& host, const std::string& address) {
    std::lock_guard lock(script->mutex);
    script->addresses[host] = address;
  }
  int calls() {
    std::lock_guard lock(script->mutex);
    return script->calls;
  }
  void hold(bool on) {
    std::lock_guard lock(script->mutex);
    script->hold = on;
    script->changed.notify_all();
  }

  // An address() call, driven on the io_context until it completes; the
  // limit only keeps a broken wake-up from hanging the test.
  struct Asked {
    bool done = false;
    std::optional<std::string> address;
  };
  std::shared_ptr<Asked> start_asking(StunLookups& lookups, std::string host) {
    auto asked = std::make_shared<Asked>();
    asio::co_spawn(io, lookups.address(std::move(host)),
                   [asked](std::exception_ptr, std::optional<std::string> a) {
                     asked->done = true;
                     asked->address = std::move(a);
                   });
    return asked;
  }
  bool drive(const Asked& asked, std::chrono::milliseconds limit = 3s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!asked.done && std::chrono::steady_clock::now() < deadline) io.run_one_for(5ms);
    return asked.done;
  }
  std::optional<std::string> ask(StunLookups& lookups, std::string host) {
    auto asked = start_asking(lookups, std::move(host));
    EXPECT_TRUE(drive(*asked)) << "address() never completed";
    return asked->address;
  }
  // The look-up threads report on their own time.
  bool wait_for(StunLookups& lookups, const std::string& host, State state) {
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (lookups.state(host) != state) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST_F(StunLookupsTest, AnAddressIsKeptForTheRestOfTheRun) {
  auto lookups = make();
  answer("stun.example.test", "192.0.2.1");
  EXPECT_EQ(lookups->state("stun.example.test"), State::Unknown);
  EXPECT_EQ(ask(*lookups, "stun.example.test"), "192.0.2.1");
  advance(10h);
  lookups->begin("stun.example.test");
  EXPECT_EQ(ask(*lookups, "stun.example.test"), "192.0.2.1");
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(lookups->state("stun.example.test"), State::Resolved);
}

TEST_F(StunLookupsTest, AFailureIsKeptOnlyBriefly) {
  auto lookups = make();
  EXPECT_EQ(ask(*lookups, "stun.example.test"), std::nullopt);
  advance(29s);
  lookups->begin("stun.example.test");
  EXPECT_EQ(ask(*lookups, "stun.example.test"), std::nullopt);
  EXPECT_EQ(calls(), 1) << "asked again within the window";
  EXPECT_EQ(lookups->state("stun.example.test"), State::Failed);

  advance(2s);
  EXPECT_EQ(lookups->state("stun.example.test"), State::Unknown);
  answer("stun.example.test", "192.0.2.7");
  EXPECT_EQ(ask(*lookups, "stun.example.test"), "192.0.2.7");
  EXPECT_EQ(calls(), 2);
}

// The session begins the look-up; the first connection waits for that one.
TEST_F(StunLookupsTest, AnEarlyBeginIsSharedAndItsAnswerWakesTheWaiter) {
  auto lookups = make(30s);
  hold(true);
  lookups->begin("stun.example.test");
  lookups->begin("stun.example.test");
  EXPECT_EQ(lookups->state("stun.example.test"), State::Running);
  auto asked = start_asking(*lookups, "stun.example.test");
  EXPECT_FALSE(drive(*asked, 50ms));
  answer("stun.example.test", "192.0.2.9");
  hold(false);
  ASSERT_TRUE(drive(*asked)) << "the answer did not wake the waiter";
  EXPECT_EQ(asked->address, "192.0.2.9");
  EXPECT_EQ(calls(), 1);
}

TEST_F(StunLookupsTest, ALookupPastItsLimitCountsAsFailedUntilItsLateAnswer) {
  auto lookups = make(50ms);
  hold(true);
  EXPECT_EQ(ask(*lookups, "stun.example.test"), std::nullopt);  // gave up at the limit
  advance(50ms);
  EXPECT_EQ(lookups->state("stun.example.test"), State::Failed);
  auto again = start_asking(*lookups, "stun.example.test");
  io.poll();
  EXPECT_TRUE(again->done) << "waited for a look-up known to be late";
  EXPECT_EQ(calls(), 1);

  answer("stun.example.test", "192.0.2.3");
  hold(false);
  EXPECT_TRUE(wait_for(*lookups, "stun.example.test", State::Resolved));
  EXPECT_EQ(ask(*lookups, "stun.example.test"), "192.0.2.3");
  EXPECT_EQ(calls(), 1);
}

// The system resolver can take far longer than the limit to give up.
TEST_F(StunLookupsTest, ASlowFailureIsKeptFromTheLimitOnNotFromItsEnd) {
  auto lookups = make(50ms);
  hold(true);
  EXPECT_EQ(ask(*lookups, "stun.example.test"), std::nullopt);
  advance(20s);
  hold(false);
  {
    std::unique_lock lock(script->mutex);
    script->changed.wait(lock, [&] { return script->returned == 1; });
  }
  std::this_thread::sleep_for(20ms);  // its thread files the failure
  EXPECT_EQ(lookups->state("stun.example.test"), State::Failed);
  advance(10s + 100ms);  // past 30 s from the limit, 10 s after the resolver gave up
  EXPECT_EQ(lookups->state("stun.example.test"), State::Unknown);
  answer("stun.example.test", "192.0.2.5");
  EXPECT_EQ(ask(*lookups, "stun.example.test"), "192.0.2.5");
  EXPECT_EQ(calls(), 2);
}

TEST_F(StunLookupsTest, NamesAreRememberedApart) {
  auto lookups = make();
  answer("a.example.test", "192.0.2.1");
  EXPECT_EQ(ask(*lookups, "a.example.test"), "192.0.2.1");
  EXPECT_EQ(lookups->state("b.example.test"), State::Unknown);
  EXPECT_EQ(ask(*lookups, "b.example.test"), std::nullopt);
  EXPECT_EQ(lookups->state("a.example.test"), State::Resolved);
  EXPECT_EQ(calls(), 2);
}

// A session starts the look-up itself, alongside GStreamer's start-up,
// rather than at its first offer. The name cannot resolve inside the
// test's namespace; outside it, it would reach a DNS server.
TEST(NetworkSessionStart, BeginsTheStunLookupBeforeAnyOffer) {
  if (!std::getenv("QV_NET_ISOLATED"))
    GTEST_SKIP() << "would ask a DNS server; runs inside tests/net/run_isolated.sh";
  const std::string host = "session-start.quelvar.invalid";
  ASSERT_EQ(stun_lookups().state(host), State::Unknown);
  NetworkOptions options;
  options.rtc = rtc_loopback_options("stun:" + host + ":9");
  {
    NetSession session = start_network_with(false, "8b0cbbd2-4e0a-4c43-9a43-1f1d6a4e5a01", options);
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (stun_lookups().state(host) == State::Unknown &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
  }
  EXPECT_NE(stun_lookups().state(host), State::Unknown);
}

}  // namespace
}  // namespace qv
