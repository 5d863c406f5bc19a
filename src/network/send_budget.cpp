/*
 * Keeps two token buckets, one for messages and one for bytes, and both start full at their burst
 * size. take first refills both buckets in proportion to the time passed, capped at the burst. It
 * then charges every copy at once, or charges nothing.
 */
#include "network/send_budget.hpp"

#include <algorithm>
#include <cstdint>

namespace qv {

SendBudget::SendBudget(SendBudgetLimits limits)
    : limits_(limits), messages_(limits.message_burst), bytes_(limits.byte_burst) {}

void SendBudget::refill(Clock::time_point now) {
  // The first call only records the time. The buckets are already full, so there is nothing to
  // add.
  if (!started_) {
    started_ = true;
    last_ = now;
    return;
  }
  if (now <= last_) return;
  // Unsigned, so that even the widest gap between two time points fits.
  const auto gap = static_cast<std::uint64_t>(now.time_since_epoch().count()) -
                   static_cast<std::uint64_t>(last_.time_since_epoch().count());
  // Ticks are turned into seconds through the clock's period. With GUEST_SEND_BUDGET, a gap of 0.5
  // s adds 50 messages and 16384 bytes, each capped at its burst.
  const double seconds =
      static_cast<double>(gap) * Clock::period::num / static_cast<double>(Clock::period::den);
  messages_ = std::min(limits_.message_burst, messages_ + seconds * limits_.messages_per_second);
  bytes_ = std::min(limits_.byte_burst, bytes_ + seconds * limits_.bytes_per_second);
  last_ = now;
}

bool SendBudget::take(Clock::time_point now, std::size_t bytes, std::size_t copies) {
  refill(now);
  const double count = static_cast<double>(copies);
  const double size = count * static_cast<double>(bytes);
  // For example, 6 copies of 270 bytes need 6 message tokens and 1620 byte tokens. Zero copies
  // always succeeds and takes nothing.
  if (messages_ < count || bytes_ < size) return false;
  messages_ -= count;
  bytes_ -= size;
  return true;
}

}  // namespace qv
