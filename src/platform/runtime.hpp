// The network thread's run time: one single-threaded asio::io_context, the
// command queue whose receive is awaited on it, and a wait with a time limit.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/result.hpp"
#include "platform/rt_event.hpp"
#include "platform/sync_queue.hpp"

namespace qv {

// Every task runs on the thread that drives it; sockets and timers are there.
struct Runtime {
  asio::io_context io{1};
};

Result<std::unique_ptr<Runtime>> rt_new_single_thread();

// Drives the run time on this thread until the task has finished and returns
// its result. Other tasks run while it waits; an exception escaping one of
// them ends only that task. The task's own exception is rethrown here.
template <class T>
T rt_run_until_complete(Runtime& rt, asio::awaitable<T> task) {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Stored> result;
  std::exception_ptr failure;
  bool done = false;
  auto guard = asio::make_work_guard(rt.io);
  auto finish = [&](std::exception_ptr e, auto&&... value) {
    failure = e;
    if constexpr (sizeof...(value) > 0) {
      if (!e) result.emplace(std::forward<decltype(value)>(value)...);
    }
    done = true;
    rt.io.stop();
  };
  asio::co_spawn(rt.io, std::move(task), finish);
  rt.io.restart();
  while (!done) {
    try {
      rt.io.run();
    } catch (...) {
      // A task other than ours failed; the session carries on without it.
      if (!done) rt.io.restart();
    }
  }
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Receiving end of the command queue: unbounded, first in first out.
template <class T>
class RtQueueReceiver {
 public:
  RtQueueReceiver() = default;
  explicit RtQueueReceiver(QueueReceiver<T> rx)
      : rx_(std::move(rx)), waker_(std::make_shared<RtWakeSlot>()) {
    rx_.set_on_send([w = waker_] { w->wake(); });
  }

  // The next item in send order; none once every sender is gone and nothing
  // is left.
  asio::awaitable<std::optional<T>> recv() {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      // Armed before looking: a send that comes after the look then finds
      // the event and posts its fire, which can only run once we wait.
      // Whatever ends the wait, the queue is looked at again.
      RtEvent sent(executor);
      RtWakeSlot::Armed armed(*waker_, sent);
      auto r = rx_.try_recv();
      if (auto* item = std::get_if<T>(&r)) co_return std::optional<T>(std::move(*item));
      if (std::holds_alternative<QueueDisconnected>(r)) co_return std::nullopt;
      co_await sent.wait();
    }
  }

 private:
  QueueReceiver<T> rx_;
  // Armed only while a receive waits.
  std::shared_ptr<RtWakeSlot> waker_;
};

template <class T>
std::pair<QueueSender<T>, RtQueueReceiver<T>> rt_queue_new() {
  auto [tx, rx] = sync_queue_new<T>();
  return {std::move(tx), RtQueueReceiver<T>(std::move(rx))};
}

// Never waits; hands the item back when the receiving end is gone.
template <class T>
std::optional<T> rt_queue_send(const QueueSender<T>& tx, T item) {
  return tx.send(std::move(item));
}

template <class T>
asio::awaitable<std::optional<T>> rt_queue_recv(RtQueueReceiver<T>& rx) {
  return rx.recv();
}

struct Elapsed {};

template <class T>
using TimedResult =
    std::conditional_t<std::is_void_v<T>, std::variant<Unit, Elapsed>, std::variant<T, Elapsed>>;

// Runs the awaitable as a task of its own and waits for it at most `limit`
// (monotonic clock). A result that is there when the wait wakes wins, even
// if the deadline has passed as well. On elapsed the task is asked to cancel
// and left to finish by itself; its result is then dropped.
template <class T>
asio::awaitable<TimedResult<T>> rt_wait_with_timeout(asio::awaitable<T> op,
                                                     std::chrono::steady_clock::duration limit) {
  struct State {
    explicit State(const asio::any_io_executor& ex) : done(ex) {}
    RtEvent done;
    std::optional<TimedResult<T>> result;
    std::exception_ptr failure;
    asio::cancellation_signal cancel;
  };
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>(executor);
  state->done.expire_after(limit);
  asio::co_spawn(executor, std::move(op),
                 asio::bind_cancellation_slot(
                     state->cancel.slot(), [state](std::exception_ptr e, auto&&... value) {
                       if (e) {
                         state->failure = e;
                       } else if constexpr (sizeof...(value) > 0) {
                         state->result.emplace(std::in_place_index<0>,
                                               std::forward<decltype(value)>(value)...);
                       } else {
                         state->result.emplace(std::in_place_index<0>, Unit{});
                       }
                       state->done.fire();
                     }));
  // However the wait ends, what the task left is looked at first.
  (void)co_await state->done.wait();
  if (state->failure) std::rethrow_exception(state->failure);
  if (state->result) co_return std::move(*state->result);
  state->cancel.emit(asio::cancellation_type::all);
  co_return TimedResult<T>(std::in_place_index<1>, Elapsed{});
}

}  // namespace qv
