// The budget of what one guest may send a hub: bursts, refills, the two
// limits apart, clocks that jump, and the game's own figures against honest
// play and against a flood.
#include "network/send_budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qv {
namespace {

using Clock = SendBudget::Clock;
using namespace std::chrono_literals;

// Two messages a second up to three at once; 100 bytes a second up to 300.
constexpr SendBudgetLimits SMALL{2, 3, 100, 300};

struct Take {
  Clock::time_point at;
  std::size_t bytes;
  bool paid;
};

TEST(SendBudget, PaysWhatItsBucketsHold) {
  const Clock::time_point t0 = Clock::time_point{} + 1000s;
  const auto lo = Clock::time_point::min();
  const auto hi = Clock::time_point::max();
  struct Case {
    const char* what;
    std::vector<Take> takes;
  };
  const std::vector<Case> cases = {
      {"a full burst of messages, then none",
       {{t0, 1, true}, {t0, 1, true}, {t0, 1, true}, {t0, 1, false}, {t0 + 499ms, 1, false}}},
      {"messages refill at their rate",
       {{t0, 1, true},
        {t0, 1, true},
        {t0, 1, true},
        {t0 + 500ms, 1, true},
        {t0 + 500ms, 1, false},
        {t0 + 1500ms, 1, true},
        {t0 + 1500ms, 1, true},
        {t0 + 1500ms, 1, false}}},
      {"a burst of bytes, then none until they refill",
       {{t0, 300, true}, {t0, 1, false}, {t0 + 9ms, 1, false}, {t0 + 11ms, 1, true}}},
      {"bytes run out before messages do",
       {{t0, 250, true}, {t0, 100, false}, {t0, 50, true}, {t0, 1, false}, {t0, 0, true}}},
      {"messages run out before bytes do",
       {{t0, 0, true}, {t0, 0, true}, {t0, 0, true}, {t0, 0, false}}},
      {"a refused message takes nothing", {{t0, 200, true}, {t0, 200, false}, {t0, 100, true}}},
      {"a message larger than the byte burst never passes",
       {{t0, 301, false}, {t0 + 24h, 301, false}, {t0 + 24h, 300, true}}},
      {"a long rest refills no more than a burst",
       {{t0, 300, true},
        {t0 + 1h, 100, true},
        {t0 + 1h, 100, true},
        {t0 + 1h, 100, true},
        {t0 + 1h, 1, false}}},
      {"time going back refills nothing",
       {{t0, 300, true},
        {t0 - 10s, 1, false},
        {t0 - 1h, 1, false},
        {t0 + 5ms, 1, false},
        {t0 + 11ms, 1, true}}},
      {"back, then forward again: refilled from the latest time seen",
       {{t0 + 1s, 300, true}, {t0, 1, false}, {t0 + 1s + 11ms, 1, true}}},
      {"from the earliest time to the latest", {{lo, 300, true}, {hi, 300, true}, {hi, 1, false}}},
      {"at the latest time, then the earliest", {{hi, 300, true}, {lo, 1, false}, {hi, 1, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendBudget budget(SMALL);
    for (std::size_t i = 0; i < c.takes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(budget.take(c.takes[i].at, c.takes[i].bytes), c.takes[i].paid);
    }
  }
}

// The longest chat line the game sends, with its name and keys.
constexpr std::size_t LONG_CHAT = 1300;

// The most an honest player sends, for ten minutes: a state every 0.1 s, a
// long chat line every 0.75 s and a hit every 50 ms (twenty clicks a second,
// each a hit), each a few hundred bytes. None of it is ever refused.
TEST(SendBudget, TheGamesBudgetPaysForEverythingHonestPlaySends) {
  SendBudget budget;
  const Clock::time_point t0 = Clock::time_point{} + 1000s;
  std::size_t refused = 0;
  for (auto t = 0ms; t < 600s; t += 50ms) {
    const auto at = t0 + t;
    if (t % 100ms == 0ms) refused += !budget.take(at, 300);
    if (t % 750ms == 0ms) refused += !budget.take(at, LONG_CHAT);
    refused += !budget.take(at, 150);
  }
  EXPECT_EQ(refused, 0u);

  // A hub that stalled for a while takes what piled up meanwhile at once.
  SendBudget stalled;
  for (int i = 0; i < 10 * 10; ++i) refused += !stalled.take(t0 + 10s, 300);
  for (int i = 0; i < 13; ++i) refused += !stalled.take(t0 + 10s, LONG_CHAT);
  EXPECT_EQ(refused, 0u) << "ten seconds of states and chat, delivered together";
}

// A flood of 4,000-byte lines, 1,700 a second, and one of small ones as fast
// as a link carries them: each is refused within a fraction of a second,
// long before what got through could reach another player's 1 MiB.
TEST(SendBudget, TheGamesBudgetRefusesAFloodAtOnce) {
  struct Case {
    const char* what;
    std::size_t bytes;
    Clock::duration every;
  };
  const std::vector<Case> cases = {
      {"large lines", 4000, std::chrono::microseconds(588)},
      {"small lines", 40, std::chrono::microseconds(50)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendBudget budget;
    const Clock::time_point t0 = Clock::time_point{} + 1000s;
    std::size_t passed = 0;
    auto t = t0;
    while (budget.take(t, c.bytes)) {
      passed += c.bytes;
      t += c.every;
      ASSERT_LT(t - t0, 5s) << "never refused";
    }
    EXPECT_LT(t - t0, 2s);
    EXPECT_LT(passed, 128u * 1024);
  }
}

}  // namespace
}  // namespace qv
