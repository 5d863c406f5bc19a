// Whether a connection's channels hold messages back until the far side
// acknowledges more, shared with the GStreamer thread that counts the
// acknowledgements: one that comes while messages wait posts a wake-up.
// Apart from GStreamer so that every order of the two can be tried.
#pragma once

#include <atomic>

namespace qv::detail {

struct HoldFlags {
  std::atomic<bool> holding{false};
  // One wake-up on its way at a time, however many SACKs come meanwhile.
  std::atomic<bool> wake_posted{false};

  // After a SACK has been counted: whether to post a wake-up.
  bool wake_due() { return holding.load() && !wake_posted.exchange(true); }
};

// Sends one message now or holds it back. `try_now` reads the window and
// hands the message on if it fits, saying whether it did; `hold` keeps it.
// The flag is up before the window is read, so a SACK counted after the
// reading wakes the sender even though the message is held only later.
template <class TryNow, class Hold>
void send_or_hold(HoldFlags& flags, TryNow try_now, Hold hold) {
  const bool was_holding = flags.holding.exchange(true);
  if (try_now()) {
    flags.holding = was_holding;
    return;
  }
  hold();
}

}  // namespace qv::detail
