/*
 * Tests three platform helpers: random version-4 UUIDs and their text form, rng_range's half-open
 * bounds, and the sync queue's sender and receiver pair, including disconnection and ordering
 * across threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "platform/rng.hpp"
#include "platform/sync_queue.hpp"
#include "platform/uuid.hpp"

namespace qv {
namespace {

// 200 random UUIDs must each be 36 lower-case hex characters with dashes at 8, 13, 18 and 23, and
// all be distinct.
TEST(Uuid, Version4TextForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string s = uuid_to_text(uuid_new_random());
    ASSERT_EQ(s.size(), 36u);
    for (std::size_t k = 0; k < s.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(s[k], '-') << s;
      } else {
        ASSERT_TRUE((s[k] >= '0' && s[k] <= '9') || (s[k] >= 'a' && s[k] <= 'f')) << s;
      }
    }
    // Character 14 holds the version nibble, which must be 4.
    EXPECT_EQ(s[14], '4') << s;
    // Character 19 holds the variant nibble, which must be one of 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
  Uuid fixed;
  // Bytes 0x00, 0x11 … 0xff show that bytes are printed in order, two hex digits each, with dashes
  // after bytes 4, 6, 8 and 10.
  for (int i = 0; i < 16; ++i) fixed.bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(uuid_to_text(fixed), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(Rng, DrawsStayInTheirHalfOpenRange) {
  // In a range one float step wide, about every second draw rounds up to
  // `high`; those must come back as the largest float below it.
  const float one_up = std::nextafter(1.0f, 2.0f);
  const float big = 16777216.0f;  // 2^24: floats two apart from here on
  struct Case {
    float low, high;
    int draws;
  };
  for (const Case& c :
       {Case{0.7f, 1.5f, 10000}, Case{-25.0f, 25.0f, 1000}, Case{-48.0f, -12.0f, 1000},
        Case{1.0f, one_up, 200}, Case{-one_up, -1.0f, 200}, Case{big, big + 2.0f, 200}}) {
    SCOPED_TRACE(testing::Message() << "[" << c.low << ", " << c.high << ")");
    for (int i = 0; i < c.draws; ++i) {
      const float v = rng_range(c.low, c.high);
      ASSERT_GE(v, c.low);
      ASSERT_LT(v, c.high);
    }
  }
}

TEST(SyncQueue, SendRecvEmptyDisconnectedAndHandBack) {
  auto [tx, rx] = sync_queue_new<int>();
  EXPECT_TRUE(std::holds_alternative<QueueEmpty>(rx.try_recv()));
  EXPECT_FALSE(tx.send(1).has_value());
  {
    auto tx2 = tx;  // copies count as senders too
    EXPECT_FALSE(tx2.send(2).has_value());
  }
  // Replacing tx drops the last sender, after tx2 has already gone out of scope.
  tx = QueueSender<int>{};
  // What was queued is still delivered before the disconnect shows.
  EXPECT_EQ(std::get<int>(rx.try_recv()), 1);
  EXPECT_EQ(std::get<int>(rx.try_recv()), 2);
  EXPECT_TRUE(std::holds_alternative<QueueDisconnected>(rx.try_recv()));

  auto [tx3, rx3] = sync_queue_new<std::string>();
  // With the receiver gone, send hands the value back instead of queueing it.
  rx3 = QueueReceiver<std::string>{};
  auto back = tx3.send("kembali");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, "kembali");
}

TEST(SyncQueue, ManyProducersKeepEachOnesOrder) {
  auto [tx, rx] = sync_queue_new<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int p = 0; p < 4; ++p) {
    // Each thread owns its own copy of the sender, so the queue stays connected until every thread
    // has finished.
    threads.emplace_back([tx = tx, p] {
      for (int i = 0; i < 1000; ++i) (void)tx.send({p, i});
    });
  }
  // Dropping the main copy leaves the threads' copies as the only senders; once they are joined,
  // draining ends in QueueDisconnected instead of QueueEmpty.
  tx = {};
  for (auto& t : threads) t.join();
  int next[4] = {0, 0, 0, 0};
  int total = 0;
  for (;;) {
    auto r = rx.try_recv();
    if (std::holds_alternative<QueueDisconnected>(r)) break;
    auto [p, i] = std::get<std::pair<int, int>>(r);
    // Items from different producers may interleave, but each producer's i values must arrive as
    // 0, 1, 2 and so on.
    ASSERT_EQ(i, next[p]++);
    ++total;
  }
  EXPECT_EQ(total, 4000);
}

}  // namespace
}  // namespace qv
