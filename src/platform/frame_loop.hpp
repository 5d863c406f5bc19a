#pragma once

#include "platform/backend.hpp"
#include "platform/task.hpp"

namespace qv {

// One frame of the contract every backend follows: begin (input applied,
// batch emptied), resume the task once, end (draw, reset input, present).
// False once the task has finished.
inline bool run_one_frame(Backend& b, MainTask& task) {
  b.begin_frame();
  const bool running = task.resume();
  b.end_frame();
  return running;
}

}  // namespace qv
