// What one guest may send a hub, and what the hub passes on for it: token
// buckets of messages and of bytes. Everything a guest sends, the hub passes
// on to every other guest, so a guest that sends far more than play needs
// would fill the hub's uplink and the others' links and get them let go in
// its place.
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

// What a hub sends on for one guest, each copy to another guest counted, so
// that it is the same whatever the room's size; a full room takes six copies
// of everything. There honest play is at most some 130 messages and 37 kB a
// second (ten states, a long chat line every 0.75 s, a hit per click at ten
// clicks a second), about half of this. A guest at the bound costs the hub's
// uplink some 0.7 Mbit/s with the packets' headers, which a 2 Mbit/s home
// upload still carries beside an honest full room's 1 Mbit/s. The burst
// holds what a player whose line dropped out for 20 s sends the moment it is
// back (200 states of some 270 bytes, six copies), and what honest play
// sends while the hub stalls for three seconds.
inline constexpr SendBudgetLimits GUEST_RELAY_BUDGET{240, 1200, 64 * 1024, 320 * 1024};

class SendBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SendBudget(SendBudgetLimits limits = GUEST_SEND_BUDGET);

  // Takes `copies` messages of `bytes` each at `now`: one received, or the
  // copies of one sent on. False when the budget cannot pay for all of them:
  // then nothing is taken. A time earlier than one seen before refills
  // nothing.
  bool take(Clock::time_point now, std::size_t bytes, std::size_t copies = 1);

 private:
  void refill(Clock::time_point now);

  SendBudgetLimits limits_;
  double messages_;
  double bytes_;
  bool started_ = false;
  Clock::time_point last_{};
};

}  // namespace qv
