// The budgets of what one guest may send a hub and of what the hub sends on
// for it: bursts, refills, the two limits apart, copies, clocks that jump,
// and the game's own figures against honest play and against a flood.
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
  std::size_t copies = 1;  // of a message sent on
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
      {"minutes of silence leave a burst of messages, no more",
       {{t0, 0, true},
        {t0 + 5min, 0, true},
        {t0 + 5min, 0, true},
        {t0 + 5min, 0, true},
        {t0 + 5min, 0, false}}},
      {"minutes of silence leave a burst of bytes, no more",
       {{t0, 1, true}, {t0 + 5min, 300, true}, {t0 + 5min, 1, false}, {t0 + 5min, 0, true}}},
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
      {"each copy costs a message", {{t0, 0, true, 3}, {t0, 0, false}, {t0 + 500ms, 0, true}}},
      {"each copy costs its bytes",
       {{t0, 140, true, 2}, {t0, 21, false}, {t0, 20, true}, {t0, 0, false}}},
      {"copies are paid for all together or not at all",
       {{t0, 100, true, 2}, {t0, 100, false, 2}, {t0, 100, true}}},
      {"more copies than a burst holds never pass",
       {{t0, 0, false, 4}, {t0 + 24h, 0, false, 4}, {t0 + 24h, 0, true, 3}}},
      {"no copies cost nothing",
       {{t0, 300, true, 0}, {t0, 300, true}, {t0, 4000, true, 0}, {t0, 1, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendBudget budget(SMALL);
    for (std::size_t i = 0; i < c.takes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(budget.take(c.takes[i].at, c.takes[i].bytes, c.takes[i].copies), c.takes[i].paid);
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

// The game's own figures: however long a guest has been silent, it has its
// burst and no more, of messages as of bytes.
TEST(SendBudget, TheGamesBudgetsHoldABurstAfterMinutesOfSilence) {
  const Clock::time_point t0 = Clock::time_point{} + 1000s;
  for (const auto& [what, limits] :
       {std::pair{"what a guest sends", GUEST_SEND_BUDGET},
        std::pair{"what the hub sends on for it", GUEST_RELAY_BUDGET}}) {
    SCOPED_TRACE(what);
    const auto burst = static_cast<std::size_t>(limits.message_burst);
    SendBudget messages(limits);
    ASSERT_TRUE(messages.take(t0, 0));
    EXPECT_TRUE(messages.take(t0 + 10min, 0, burst));
    EXPECT_FALSE(messages.take(t0 + 10min, 0));
    SendBudget bytes(limits);
    ASSERT_TRUE(bytes.take(t0, 1));
    EXPECT_TRUE(bytes.take(t0 + 10min, static_cast<std::size_t>(limits.byte_burst)));
    EXPECT_FALSE(bytes.take(t0 + 10min, 1));
  }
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

// A full room: the hub sends everything a guest sends on to six others.
constexpr std::size_t FULL_ROOM_COPIES = 6;

// Honest play in a full room, sent on six times, for ten minutes: ten states
// a second, a long chat line every 0.75 s and a hit per click at ten clicks
// a second fit in 60 % of what the hub sends on for one guest; at twenty
// clicks a second, each a hit, they still fit in all of it. A hub that
// stalled for three seconds sends on what piled up meanwhile at once.
TEST(SendBudget, HonestPlayInAFullRoomStaysWellWithinWhatTheHubSendsOnForIt) {
  const auto scaled = [](double f) {
    const auto& r = GUEST_RELAY_BUDGET;
    return SendBudgetLimits{f * r.messages_per_second, f * r.message_burst, f * r.bytes_per_second,
                            f * r.byte_burst};
  };
  struct Case {
    const char* what;
    SendBudgetLimits limits;
    Clock::duration click;
  };
  const std::vector<Case> cases = {
      {"ten clicks a second, 60 % of the budget", scaled(0.6), 100ms},
      {"twenty clicks a second, the whole budget", GUEST_RELAY_BUDGET, 50ms},
  };
  const Clock::time_point t0 = Clock::time_point{} + 1000s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendBudget budget(c.limits);
    std::size_t refused = 0;
    for (auto t = 0ms; t < 600s; t += 50ms) {
      const auto at = t0 + t;
      if (t % 100ms == 0ms) refused += !budget.take(at, 300, FULL_ROOM_COPIES);
      if (t % 750ms == 0ms) refused += !budget.take(at, LONG_CHAT, FULL_ROOM_COPIES);
      if (t % c.click == 0ms) refused += !budget.take(at, 150, FULL_ROOM_COPIES);
    }
    EXPECT_EQ(refused, 0u);
  }

  SendBudget stalled(GUEST_RELAY_BUDGET);
  std::size_t refused = 0;
  for (int i = 0; i < 3 * 10; ++i) refused += !stalled.take(t0 + 3s, 300, FULL_ROOM_COPIES);
  for (int i = 0; i < 3 * 10; ++i) refused += !stalled.take(t0 + 3s, 150, FULL_ROOM_COPIES);
  for (int i = 0; i < 4; ++i) refused += !stalled.take(t0 + 3s, LONG_CHAT, FULL_ROOM_COPIES);
  EXPECT_EQ(refused, 0u) << "three seconds of play, sent on together";

  // Back from 20 s in the dark, a guest's states come all at once.
  SendBudget returning(GUEST_RELAY_BUDGET);
  refused = 0;
  for (int i = 0; i < 20 * 10; ++i) refused += !returning.take(t0 + 20s, 270, FULL_ROOM_COPIES);
  EXPECT_EQ(refused, 0u) << "twenty seconds of states, sent on together";
}

// A guest that sends as fast as its own budget lets it, in a room of two to
// eight: what the hub sends on for it in a minute stays within the relay
// budget's, whatever the room's size, and in a full room it is let go
// within seconds. Lines of the size at which both of the relay budget's
// limits run out together, and of the largest size.
TEST(SendBudget, WhatTheHubSendsOnForOneGuestIsBoundedWhateverTheRoomsSize) {
  const auto& r = GUEST_RELAY_BUDGET;
  const Clock::time_point t0 = Clock::time_point{} + 1000s;
  for (std::size_t size :
       {static_cast<std::size_t>(r.bytes_per_second / r.messages_per_second), std::size_t{4000}}) {
    for (std::size_t copies = 1; copies <= FULL_ROOM_COPIES; ++copies) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(copies) + " copies");
      SendBudget own, relayed(r);
      double messages = 0, bytes = 0;
      auto t = 0ms;
      for (; t < 60s; t += 1ms) {
        if (!own.take(t0 + t, size)) continue;
        if (!relayed.take(t0 + t, size, copies)) break;
        messages += static_cast<double>(copies);
        bytes += static_cast<double>(copies * size);
      }
      const double seconds = std::chrono::duration<double>(t).count();
      EXPECT_LE(messages, r.message_burst + seconds * r.messages_per_second);
      EXPECT_LE(bytes, r.byte_burst + seconds * r.bytes_per_second);
      if (copies == FULL_ROOM_COPIES) {
        EXPECT_LT(t, 5s) << "a full room's flood was never refused";
      }
    }
  }
}

}  // namespace
}  // namespace qv
