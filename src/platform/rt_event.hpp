// A task on the run time waiting for something that happens elsewhere: an
// event fired on the run time's own thread, and a slot through which other
// threads fire the event a task is waiting on. A steady timer does the
// waking: a fire cancels it, which ends every wait on it; it expires only
// when given a time.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace qv {

enum class RtWaitEnd { Fired, Elapsed, Cancelled };

// Fires once and stays fired. Every member is used on the thread that runs
// the executor it was made with.
class RtEvent {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RtEvent(const asio::any_io_executor& executor)
      : timer_(executor, Clock::time_point::max()) {}
  RtEvent(const RtEvent&) = delete;
  RtEvent& operator=(const RtEvent&) = delete;

  bool fired() const { return fired_; }
  asio::any_io_executor executor() { return timer_.get_executor(); }
  // Ends every wait, now and later; later calls do nothing.
  void fire() {
    if (fired_) return;
    fired_ = true;
    timer_.cancel();
  }
  // Waits give up `after` from now (none by default).
  void expire_after(Clock::duration after) { timer_.expires_after(after); }

  // Until fired, until the time given to expire_after has passed, or until
  // the waiting task is cancelled (per-operation cancellation). Fired wins
  // when it is there as the wait wakes. Several tasks may wait at once.
  asio::awaitable<RtWaitEnd> wait() {
    while (!fired_) {
      std::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (fired_) break;
      if (!ec) co_return RtWaitEnd::Elapsed;
      auto cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none) co_return RtWaitEnd::Cancelled;
    }
    co_return RtWaitEnd::Fired;
  }

 private:
  bool fired_ = false;
  asio::steady_timer timer_;
};

// The bridge from other threads to the one task that may be waiting through
// it. The task arms the slot with its event for as long as it may wait, and
// from before it looks at what it waits for, so that news coming after the
// look finds the event. wake() posts a fire onto the task's run time only
// while the slot is armed: nothing is posted to a run time that no longer
// waits here. The posted fire looks the event up again, so a task that has
// moved on meanwhile is left alone (or, armed again, wakes once for nothing).
// Held by shared_ptr: a posted fire keeps the slot alive.
class RtWakeSlot : public std::enable_shared_from_this<RtWakeSlot> {
 public:
  // Any thread.
  void wake() {
    std::lock_guard lock(mutex_);
    if (!event_) return;
    asio::post(*executor_, [self = shared_from_this()] {
      std::lock_guard inner(self->mutex_);
      if (self->event_) self->event_->fire();
    });
  }

  // Arms the slot while it lives; on the event's run time.
  class Armed {
   public:
    Armed(RtWakeSlot& slot, RtEvent& event) : slot_(slot) {
      std::lock_guard lock(slot_.mutex_);
      slot_.event_ = &event;
      slot_.executor_ = event.executor();
    }
    ~Armed() {
      std::lock_guard lock(slot_.mutex_);
      slot_.event_ = nullptr;
    }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

   private:
    RtWakeSlot& slot_;
  };

 private:
  std::mutex mutex_;
  RtEvent* event_ = nullptr;
  std::optional<asio::any_io_executor> executor_;
};

}  // namespace qv
