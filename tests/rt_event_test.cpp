/*
 * Tests an event that coroutines on a single-threaded run time can await, and a wake slot that
 * lets another thread fire that event. Each test runs one coroutine to completion and checks how
 * each wait ended: fired, elapsed or cancelled. Waits are bounded by rt_wait_with_timeout, so a
 * lost fire fails the test instead of hanging it. The slot tests poll a bare io_context to count
 * the handlers that a wake posts.
 */
#include "platform/rt_event.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/runtime.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Each test gets its own single-thread run time, and a failed creation is reported as a test
// failure.
std::unique_ptr<Runtime> make_rt() {
  auto rt = rt_new_single_thread();
  EXPECT_TRUE(rt.ok());
  return std::move(rt).value();
}

// Lets a mismatch print a readable name. "?" is returned for any value outside the three named
// ones.
const char* name_of(RtWaitEnd end) {
  switch (end) {
    case RtWaitEnd::Fired:
      return "fired";
    case RtWaitEnd::Elapsed:
      return "elapsed";
    case RtWaitEnd::Cancelled:
      return "cancelled";
  }
  return "?";
}

TEST(RtEvent, AWaitEndsByTheFireOrByItsTime) {
  struct Case {
    const char* what;
    // Runs on the run time just before the wait begins.
    std::function<void(RtEvent&, asio::io_context&)> before;
    RtWaitEnd end;
  };
  const Case cases[] = {
      {"fired before the wait", [](RtEvent& e, asio::io_context&) { e.fire(); }, RtWaitEnd::Fired},
      {"fired while waiting",
       [](RtEvent& e, asio::io_context& io) { asio::post(io, [&e] { e.fire(); }); },
       RtWaitEnd::Fired},
      {"fired twice", [](RtEvent& e, asio::io_context&) { e.fire(), e.fire(); }, RtWaitEnd::Fired},
      {"nobody fires within its time", [](RtEvent& e, asio::io_context&) { e.expire_after(10ms); },
       RtWaitEnd::Elapsed},
      {"fired, its time already over",
       [](RtEvent& e, asio::io_context&) {
         // Expected to end Fired: a fire that comes before the wait outranks an expiry that is
         // already over.
         e.expire_after(0ms);
         e.fire();
       },
       RtWaitEnd::Fired},
      {"its time moved while waiting",
       [](RtEvent& e, asio::io_context& io) {
         // The posted lambda runs only once the wait has suspended, cutting the expiry from 1h to
         // 5ms. The wait must pick up the new expiry to end Elapsed within the 20 s bound.
         e.expire_after(1h);
         asio::post(io, [&e] { e.expire_after(5ms); });
       },
       RtWaitEnd::Elapsed},
  };
  auto rt = make_rt();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh event for each case, so a fire or expiry from one case never carries into the next.
    RtEvent event(rt->io.get_executor());
    auto end = rt_run_until_complete(*rt, [&]() -> asio::awaitable<RtWaitEnd> {
      c.before(event, rt->io);
      // Bounded so that a wait that never ends fails instead of hanging.
      auto r = co_await rt_wait_with_timeout(event.wait(), 20s);
      EXPECT_EQ(r.index(), 0u) << "still waiting";
      // Index 0 holds the wait's own end. Otherwise the 20 s bound ran out, and Cancelled is
      // returned, which no case here expects, so the comparison below fails too.
      co_return r.index() == 0 ? std::get<0>(r) : RtWaitEnd::Cancelled;
    }());
    EXPECT_EQ(name_of(end), name_of(c.end));
    // An elapsed wait must leave the event unfired.
    EXPECT_EQ(event.fired(), c.end == RtWaitEnd::Fired);
  }
}

TEST(RtEvent, OneFireEndsEveryWaitAndACancelledWaitEndsAlone) {
  auto rt = make_rt();
  RtEvent event(rt->io.get_executor());
  std::optional<RtWaitEnd> first, second, cancelled;
  rt_run_until_complete(*rt, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto record = [&event](std::optional<RtWaitEnd>& into) -> asio::awaitable<void> {
      into = co_await event.wait();
    };
    asio::co_spawn(ex, record(first), asio::detached);
    asio::co_spawn(ex, record(second), asio::detached);
    // Given up on by its caller: asked to cancel while the event has not fired.
    auto gave_up = co_await rt_wait_with_timeout(record(cancelled), 5ms);
    EXPECT_TRUE(std::holds_alternative<Elapsed>(gave_up));
    asio::steady_timer bound(ex, 20s);
    // Yields to the run time until the cancelled waiter has recorded. The 20 s timer only supplies
    // a deadline, so a missing record fails instead of spinning forever.
    while (!cancelled && bound.expiry() > RtEvent::Clock::now())
      co_await asio::post(ex, asio::use_awaitable);
    EXPECT_FALSE(first.has_value()) << "a cancel reaches only its own wait";
    event.fire();
    while ((!first || !second) && bound.expiry() > RtEvent::Clock::now())
      co_await asio::post(ex, asio::use_awaitable);
  }());
  ASSERT_TRUE(cancelled && first && second);
  EXPECT_EQ(name_of(*cancelled), name_of(RtWaitEnd::Cancelled));
  EXPECT_EQ(name_of(*first), name_of(RtWaitEnd::Fired));
  EXPECT_EQ(name_of(*second), name_of(RtWaitEnd::Fired));
}

TEST(RtWakeSlot, AWakeFromAnotherThreadEndsTheArmedWait) {
  auto rt = make_rt();
  auto slot = std::make_shared<RtWakeSlot>();
  std::optional<std::thread> waker;
  auto end = rt_run_until_complete(*rt, [&]() -> asio::awaitable<TimedResult<RtWaitEnd>> {
    RtEvent event(co_await asio::this_coro::executor);
    // Armed ties the slot to this event while it lives. The waker starts only after arming, so its
    // wake cannot arrive before a target exists.
    RtWakeSlot::Armed armed(*slot, event);
    waker.emplace([slot] { slot->wake(); });
    co_return co_await rt_wait_with_timeout(event.wait(), 20s);
  }());
  // The thread may still be running after the coroutine ends.
  waker->join();
  ASSERT_EQ(end.index(), 0u) << "the wake was lost";
  EXPECT_EQ(name_of(std::get<0>(end)), name_of(RtWaitEnd::Fired));
}

TEST(RtWakeSlot, NothingIsPostedUnarmedAndALateFireLeavesAGoneWaiterAlone) {
  asio::io_context io;
  auto slot = std::make_shared<RtWakeSlot>();
  // A wake on an unarmed slot must post nothing.
  slot->wake();
  EXPECT_EQ(io.poll(), 0u) << "posted to a run time nobody waits on";
  io.restart();
  {
    RtEvent event(io.get_executor());
    RtWakeSlot::Armed armed(*slot, event);
    slot->wake();
  }
  // The waiter is gone before its fire runs: the fire finds the slot empty
  // (AddressSanitizer sees it if it touches the event).
  EXPECT_EQ(io.poll(), 1u);
  // poll leaves the io_context stopped once it runs out of work, so it must be restarted before
  // the next poll.
  io.restart();
  RtEvent next(io.get_executor());
  EXPECT_FALSE(next.fired());
  slot->wake();
  // Leaving the scope disarmed the slot, so this wake reaches no event.
  EXPECT_EQ(io.poll(), 0u) << "disarmed with its waiter";
}

}  // namespace
}  // namespace qv
