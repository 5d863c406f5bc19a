/*
 * Tests the single-thread run time: its queue between threads, its wait with a deadline, how task
 * failures leave rt_run_until_complete, and the event and wake slot that end waits. Each test
 * makes a run time of its own and drives one coroutine to its end with rt_run_until_complete,
 * while other threads send, drop a sender or wake from outside. Waits that could hang are bounded
 * at 20 s, so a lost wake-up fails the test instead of stalling it.
 */
#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/rt_event.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A fresh run time per test, so no timer or task carries over from one test to the next.
std::unique_ptr<Runtime> make_rt() {
  auto rt = rt_new_single_thread();
  EXPECT_TRUE(rt.ok());
  return std::move(rt).value();
}

// Suspends on a timer of the running executor instead of blocking the thread, so other tasks on
// the same run time keep running meanwhile.
asio::awaitable<void> sleep_on(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(RuntimeQueue, ReceivesInSendOrderFromAnotherThreadThenReportsClosed) {
  auto rt = make_rt();
  auto [tx, rx] = rt_queue_new<int>();
  // The sender lives in the producer's lambda and is destroyed when the thread ends, which is what
  // makes the receive loop below get an empty optional and stop.
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_FALSE(rt_queue_send(tx, i).has_value());
      // At i = 0, 50, 100 and 150 the receiver empties the queue and has to suspend, so it must
      // also be woken from the other thread.
      if (i % 50 == 0) std::this_thread::sleep_for(2ms);  // let the receiver wait
    }
  });
  auto got = rt_run_until_complete(*rt, [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rt_queue_recv(rx)) out.push_back(*v);
    co_return out;
  }());
  producer.join();
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], i);
}

TEST(RuntimeQueue, NoWakeUpIsLostWhenASendMeetsTheReceiveGoingToSleep) {
  // One item at a time, each sent just as the receiver turns to wait again.
  auto rt = make_rt();
  auto [tx, rx] = rt_queue_new<int>();
  constexpr int rounds = 3000;
  // Starts at -1 so the producer waits for item 0 to be taken before sending item 1, which keeps
  // exactly one item in flight.
  std::atomic<int> taken{-1};
  std::atomic<bool> stuck{false};
  std::thread producer([&, tx = std::move(tx)] {
    for (int i = 0; i < rounds && !stuck; ++i) {
      (void)rt_queue_send(tx, i);
      while (taken.load() < i && !stuck) std::this_thread::yield();
    }
  });
  int lost = rt_run_until_complete(*rt, [&]() -> asio::awaitable<int> {
    for (;;) {
      // A lost wake-up sleeps for ever; a producer held up on a loaded
      // machine comes back well within this.
      auto r = co_await rt_wait_with_timeout(rt_queue_recv(rx), 20s);
      // On a timeout the item slept through is the one after the last taken; after taking 41 it
      // reports 42. Setting stuck first lets the producer stop instead of waiting for ever.
      if (std::holds_alternative<Elapsed>(r)) {
        stuck = true;
        co_return taken.load() + 1;
      }
      auto& item = std::get<0>(r);
      // An empty item means the sender is gone after all rounds, so nothing was lost and -1 is
      // returned.
      if (!item) co_return -1;
      taken.store(*item);
    }
  }());
  producer.join();
  EXPECT_EQ(lost, -1) << "the receive slept through item " << lost;
}

TEST(RuntimeQueue, SendAfterReceiverGoneHandsItemBack) {
  auto [tx, rx] = rt_queue_new<std::string>();
  { auto gone = std::move(rx); }
  // The send needs no run time; with no receiver it returns the item instead of queueing it, and
  // an empty result means it was delivered.
  auto back = rt_queue_send(tx, std::string("x"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, "x");
}

TEST(RuntimeQueue, ItemsQueuedBeforeTheLastSenderLeavesAreStillServed) {
  auto rt = make_rt();
  auto [tx, rx] = rt_queue_new<int>();
  (void)rt_queue_send(tx, 1);
  (void)rt_queue_send(tx, 2);
  { auto gone = std::move(tx); }
  auto got = rt_run_until_complete(*rt, [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rt_queue_recv(rx)) out.push_back(*v);
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(RuntimeQueue, WaitingReceiveWakesWhenTheSenderIsDroppedElsewhere) {
  auto rt = make_rt();
  auto [tx, rx] = rt_queue_new<int>();
  // Mutable so the sender can be moved out and destroyed after 20 ms, while the receive below is
  // already suspended.
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto gone = std::move(tx);
  });
  auto got = rt_run_until_complete(*rt, [&]() -> asio::awaitable<std::optional<int>> {
    co_return co_await rt_queue_recv(rx);
  }());
  dropper.join();
  EXPECT_FALSE(got.has_value());
}

TEST(RuntimeWait, ResultOrElapsed) {
  auto rt = make_rt();
  auto quick = rt_run_until_complete(*rt, []() -> asio::awaitable<TimedResult<int>> {
    co_return co_await rt_wait_with_timeout(
        []() -> asio::awaitable<int> {
          co_await sleep_on(5ms);
          co_return 7;
        }(),
        2s);
  }());
  // Index 0 holds the task's value; the other alternative is Elapsed.
  ASSERT_EQ(quick.index(), 0u);
  EXPECT_EQ(std::get<0>(quick), 7);

  bool late_finished = false;
  auto slow = rt_run_until_complete(*rt, [&]() -> asio::awaitable<TimedResult<void>> {
    auto r = co_await rt_wait_with_timeout(
        [&]() -> asio::awaitable<void> {
          // The 60 s sleep outlasts the 20 ms limit; late_finished staying false shows the inner
          // task was stopped, not left to finish later.
          co_await sleep_on(60s);
          late_finished = true;
        }(),
        20ms);
    co_return r;
  }());
  EXPECT_TRUE(std::holds_alternative<Elapsed>(slow));
  EXPECT_FALSE(late_finished);
}

TEST(RuntimeWait, AResultFoundTogetherWithAPassedDeadlineCountsAsDone) {
  auto rt = make_rt();
  // The inner task blocks the thread for 40 ms without suspending, so the 5 ms deadline is past
  // before its timer can run; the finished value still wins.
  auto r = rt_run_until_complete(*rt, []() -> asio::awaitable<TimedResult<int>> {
    co_return co_await rt_wait_with_timeout(
        []() -> asio::awaitable<int> {
          // Blocks the run time past the deadline before finishing.
          std::this_thread::sleep_for(40ms);
          co_return 1;
        }(),
        5ms);
  }());
  EXPECT_EQ(r.index(), 0u);
}

TEST(RuntimeRun, AFailingSideTaskDoesNotEndTheMainTaskButItsOwnFailureIsRethrown) {
  auto rt = make_rt();
  auto value = rt_run_until_complete(*rt, []() -> asio::awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    // Its failure escapes from the run time's loop.
    asio::co_spawn(
        ex, []() -> asio::awaitable<void> { throw std::runtime_error("side"); },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    co_await sleep_on(10ms);
    co_return 3;
  }());
  // Getting 3 shows the main task finished although the side task threw and its handler rethrew.
  EXPECT_EQ(value, 3);

  // The main task's own exception comes out of rt_run_until_complete to the caller.
  EXPECT_THROW(rt_run_until_complete(*rt,
                                     []() -> asio::awaitable<void> {
                                       co_await sleep_on(1ms);
                                       throw std::runtime_error("main");
                                     }()),
               std::runtime_error);
}

// For readable failures.
const char* name_of(RtWaitEnd end) {
  // Indexed by the enum's value, so the names assume RtWaitEnd orders Fired, Elapsed, Cancelled as
  // 0, 1, 2.
  constexpr const char* names[] = {"fired", "elapsed", "cancelled"};
  return names[static_cast<int>(end)];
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
       [](RtEvent& e, asio::io_context& io) {
         auto later = std::make_shared<asio::steady_timer>(io, 5ms);
         later->async_wait([later, &e](std::error_code) { e.fire(); });
       },
       RtWaitEnd::Fired},
      {"fired twice", [](RtEvent& e, asio::io_context&) { e.fire(), e.fire(); }, RtWaitEnd::Fired},
      {"nobody fires within its time", [](RtEvent& e, asio::io_context&) { e.expire_after(10ms); },
       RtWaitEnd::Elapsed},
      {"fired, its time already over",
       [](RtEvent& e, asio::io_context&) {
         // Both a passed deadline and a fire are present when the wait begins; the expected end is
         // Fired.
         e.expire_after(0ms);
         e.fire();
       },
       RtWaitEnd::Fired},
      {"its time moved while waiting",
       [](RtEvent& e, asio::io_context& io) {
         e.expire_after(1h);
         // Posted, so it runs only once the wait has begun, moving the deadline from 1 h down to 5
         // ms.
         asio::post(io, [&e] { e.expire_after(5ms); });
       },
       RtWaitEnd::Elapsed},
  };
  auto rt = make_rt();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new event for each case, so a fire or deadline from one case never reaches the next.
    RtEvent event(rt->io.get_executor());
    auto end = rt_run_until_complete(*rt, [&]() -> asio::awaitable<RtWaitEnd> {
      c.before(event, rt->io);
      // Bounded so that a wait that never ends fails instead of hanging.
      auto r = co_await rt_wait_with_timeout(event.wait(), 20s);
      EXPECT_EQ(r.index(), 0u) << "still waiting";
      // Cancelled stands in only for a wait that never ended, which the line above has already
      // failed.
      co_return r.index() == 0 ? std::get<0>(r) : RtWaitEnd::Cancelled;
    }());
    EXPECT_EQ(name_of(end), name_of(c.end));
    EXPECT_EQ(event.fired(), c.end == RtWaitEnd::Fired);
  }
}

TEST(RtEvent, OneFireEndsEveryWaitAndACancelledWaitEndsAlone) {
  auto rt = make_rt();
  RtEvent event(rt->io.get_executor());
  std::optional<RtWaitEnd> first, second, cancelled;
  rt_run_until_complete(*rt, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Stores into the given optional how its own wait on the shared event ended.
    auto record = [&event](std::optional<RtWaitEnd>& into) -> asio::awaitable<void> {
      into = co_await event.wait();
    };
    asio::co_spawn(ex, record(first), asio::detached);
    asio::co_spawn(ex, record(second), asio::detached);
    // Given up on by its caller: asked to cancel while the event has not fired.
    auto gave_up = co_await rt_wait_with_timeout(record(cancelled), 5ms);
    EXPECT_TRUE(std::holds_alternative<Elapsed>(gave_up));
    asio::steady_timer bound(ex, 20s);
    // The bound timer is never awaited; its expiry only caps how long this loop yields to the run
    // time for the cancelled wait to record its end.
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
    // For this scope the slot is tied to the event, so a wake from another thread fires it through
    // the run time.
    RtWakeSlot::Armed armed(*slot, event);
    waker.emplace([slot] { slot->wake(); });
    co_return co_await rt_wait_with_timeout(event.wait(), 20s);
  }());
  waker->join();
  ASSERT_EQ(end.index(), 0u) << "the wake was lost";
  EXPECT_EQ(name_of(std::get<0>(end)), name_of(RtWaitEnd::Fired));
}

TEST(RtWakeSlot, NothingIsPostedUnarmedAndALateFireLeavesAGoneWaiterAlone) {
  asio::io_context io;
  auto slot = std::make_shared<RtWakeSlot>();
  // Unarmed, a wake posts nothing, so polling runs no handler.
  slot->wake();
  EXPECT_EQ(io.poll(), 0u) << "posted to a run time nobody waits on";
  // After poll has run out of work the context must be restarted before it can poll again.
  io.restart();
  {
    RtEvent event(io.get_executor());
    RtWakeSlot::Armed armed(*slot, event);
    // Armed, the wake posts one handler; the event and Armed are destroyed at the brace before
    // that handler runs.
    slot->wake();
  }
  // The waiter is gone before its fire runs: the fire finds the slot empty
  // (AddressSanitizer sees it if it touches the event).
  EXPECT_EQ(io.poll(), 1u);
  io.restart();
  // Armed's destruction disarmed the slot, so this wake again posts nothing.
  slot->wake();
  EXPECT_EQ(io.poll(), 0u) << "disarmed with its waiter";
}

}  // namespace
}  // namespace qv
