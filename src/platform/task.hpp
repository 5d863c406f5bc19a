// The game's main task: a coroutine resumed once per frame by the frame loop.
#pragma once

#include <coroutine>
#include <exception>
#include <utility>

#include "platform/fatal.hpp"

namespace qv {

class MainTask {
 public:
  struct promise_type {
    MainTask get_return_object() {
      return MainTask(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    // Nothing runs until the first resumption.
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() {
      try {
        throw;
      } catch (const std::exception& e) {
        fatal(e.what());
      } catch (...) {
        fatal("unknown internal error");
      }
    }
  };

  MainTask() = default;
  explicit MainTask(std::coroutine_handle<promise_type> h) : handle_(h) {}
  MainTask(MainTask&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  MainTask& operator=(MainTask&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  MainTask(const MainTask&) = delete;
  MainTask& operator=(const MainTask&) = delete;
  ~MainTask() { reset(); }

  // Runs the task until its next frame wait; false once it has finished.
  bool resume() {
    if (!handle_ || handle_.done()) return false;
    handle_.resume();
    return !handle_.done();
  }
  bool valid() const { return static_cast<bool>(handle_); }
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }

 private:
  std::coroutine_handle<promise_type> handle_;
};

// Suspends the main task until the next frame: `co_await win_end_frame();`
inline std::suspend_always win_end_frame() { return {}; }

}  // namespace qv
