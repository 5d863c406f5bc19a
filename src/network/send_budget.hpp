// What one guest may send a hub: a token bucket of messages and of bytes.
// Everything a guest sends, the hub passes on to every other guest, so a
// guest that sends far more than play needs would fill the others' links
// and get them let go in its place.
#pragma once

#include <chrono>
#include <cstddef>

namespace qv {

struct SendBudgetLimits {
  double messages_per_second;
  double message_burst;
  double bytes_per_second;
  double byte_burst;
};

// Honest play sends about ten states a second, a chat line at most every
// 0.75 s and one hit per click, each a few hundred bytes: at most some
// 7 kB a second. This is several times that, and a burst holds what a
// stalled second or two of play delivers at once. At this rate the flood
// reaching another guest stays far below the 1 MiB it may owe.
inline constexpr SendBudgetLimits GUEST_SEND_BUDGET{100, 200, 32 * 1024, 64 * 1024};

class SendBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SendBudget(SendBudgetLimits limits = GUEST_SEND_BUDGET);

  // Takes one message of `bytes` received at `now`. False when the budget
  // cannot pay for it: then nothing is taken. A time earlier than one seen
  // before refills nothing.
  bool take(Clock::time_point now, std::size_t bytes);

 private:
  void refill(Clock::time_point now);

  SendBudgetLimits limits_;
  double messages_;
  double bytes_;
  bool started_ = false;
  Clock::time_point last_{};
};

}  // namespace qv
