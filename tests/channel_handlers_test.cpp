// The data-channel handlers on their own: payload rules, the map's entries
// and a lock left broken. Relaying over real channels is in the session tests.
#include "network/channel_handlers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/runtime.hpp"

namespace qv {
namespace {

// A single-thread runtime drives the coroutine handlers to completion. The queue pair stands in
// for the session side, and channels is the shared map the handlers lock.
struct Handlers : ::testing::Test {
  std::unique_ptr<Runtime> rt = std::move(rt_new_single_thread()).value();
  QueueSender<NetEvent> tx;
  QueueReceiver<NetEvent> rx;
  ChannelMap channels = channel_map_new();

  // The queue is made once here and its two ends are assigned together, so tx and rx belong to the
  // same queue.
  Handlers() { std::tie(tx, rx) = sync_queue_new<NetEvent>(); }

  // Drains the queue. It stops at the first try_recv result that holds no NetEvent, whether the
  // queue is empty or closed.
  std::vector<NetEvent> events() {
    std::vector<NetEvent> out;
    for (;;) {
      auto r = rx.try_recv();
      auto* e = std::get_if<NetEvent>(&r);
      if (!e) return out;
      out.push_back(std::move(*e));
    }
  }
  // Every message comes from peer "a". is_host selects the hub path, which also relays.
  void message(bool is_host, std::string data, bool binary = false) {
    rt_run_until_complete(
        *rt, on_channel_message("a", tx, channels, is_host, {binary, std::move(data)}));
  }
  // The guard is alive when the exception leaves the block, leaving the mutex as one whose holder
  // failed. The broken-lock test shows what later lockers then report.
  void break_lock() {
    try {
      auto held = sync_mutex_lock(*channels);
      throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
  }
  std::size_t entries() { return (*sync_mutex_lock(*channels))->size(); }
};

std::string status_of(const NetEvent& e) {
  auto* s = std::get_if<ev::Status>(&e);
  return s ? s->text : "<not a status>";
}

TEST_F(Handlers, PayloadsAreReadAsJsonWithinTheSizeLimit) {
  // Two quote characters plus MAX_MESSAGE_BYTES - 2 letters fill the limit exactly, and one added
  // space goes one byte over. The case names take the limit as 4,096.
  const std::string at_limit = "\"" + std::string(MAX_MESSAGE_BYTES - 2, 'a') + "\"";
  struct Case {
    const char* what;
    std::string payload;
    bool binary;
    std::optional<JsonValue> message;  // else a Status
    std::string status;
  };
  const std::vector<Case> cases = {
      {"4,096 bytes", at_limit, false, JsonValue(at_limit.substr(1, at_limit.size() - 2)), ""},
      {"4,097 bytes", at_limit + " ", false, std::nullopt,
       "Pesan P2P terlalu besar dan diabaikan."},
      {"binary JSON", "{\"type\":\"chat\"}", true, JsonValue{{"type", "chat"}}, ""},
      {"white space around", " \n{\"a\":1}\t", false, JsonValue{{"a", 1}}, ""},
      {"bare number", "5", false, JsonValue(5), ""},
      {"bare string", "\"hi\"", false, JsonValue("hi"), ""},
      {"array", "[1,2]", false, JsonValue::array({1, 2}), ""},
      {"text after the value", "{} x", false, std::nullopt, "Pesan P2P tidak valid: "},
      {"not JSON", "hello", false, std::nullopt, "Pesan P2P tidak valid: "},
  };
  // Hub and guest must give the same single event for each case, because relaying adds nothing for
  // these inputs.
  for (bool is_host : {false, true}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (is_host ? " on a hub" : " on a guest"));
      message(is_host, c.payload, c.binary);
      auto got = events();
      ASSERT_EQ(got.size(), 1u);
      if (c.message) {
        auto* m = std::get_if<ev::Message>(&got[0]);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->value, *c.message);
      } else {
        const std::string text = status_of(got[0]);
        // Rows whose status ends in ": " only fix the prefix, because the JSON reader's own
        // message follows it.
        if (c.status.ends_with(": ")) {  // the reader's own text follows
          EXPECT_EQ(text.substr(0, c.status.size()), c.status);
          EXPECT_GT(text.size(), c.status.size());
        } else {
          EXPECT_EQ(text, c.status);
        }
      }
    }
  }
}

TEST_F(Handlers, ValueThatGrowsPastTheLimitWhenWrittenAgainIsShownButNotRelayed) {
  // "1e5" is written again as "100000.0".
  std::string payload = "[1e5";
  while (payload.size() + 5 < MAX_MESSAGE_BYTES) payload += ",1e5";
  payload += "]";
  // Each element grows from 3 to 8 characters when rewritten. The input stays within the limit, so
  // it is shown, but its rewritten form is over, so the hub reports instead of relaying.
  message(true, payload);
  auto hub = events();
  ASSERT_EQ(hub.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ev::Message>(hub[0]));
  EXPECT_EQ(status_of(hub[1]), "Pesan P2P melebihi batas ukuran.");

  message(false, payload);  // a guest never relays
  auto guest = events();
  ASSERT_EQ(guest.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ev::Message>(guest[0]));
}

TEST_F(Handlers, OpenAndCloseKeepOneEntryPerKeyAndAlwaysReport) {
  on_channel_open(tx, "a", "Ani", channels, nullptr);
  // The second open for "a" replaces the entry, so "a" and "b" leave 2 entries, yet it still
  // reports a connection. Event 2 is the connection for "b".
  on_channel_open(tx, "a", "Ani", channels, nullptr);  // replaces, reports again
  on_channel_open(tx, "b", "Budi", channels, nullptr);
  EXPECT_EQ(entries(), 2u);
  on_channel_close("a", channels, tx);
  // Closing a key that is absent still reports a disconnection, as event 4 shows.
  on_channel_close("a", channels, tx);  // already gone: still reported
  EXPECT_EQ(entries(), 1u);
  auto got = events();
  ASSERT_EQ(got.size(), 5u);
  for (int i : {0, 1}) {
    auto* c = std::get_if<ev::PeerConnected>(&got[i]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->peer_id, "a");
    EXPECT_EQ(c->name, "Ani");
  }
  for (int i : {3, 4}) {
    auto* d = std::get_if<ev::PeerDisconnected>(&got[i]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->peer_id, "a");
  }
}

TEST_F(Handlers, BrokenLockIsReportedAndTheMapLeftAlone) {
  on_channel_open(tx, "a", "Ani", channels, nullptr);
  (void)events();
  break_lock();
  // With the lock broken, open and close each report only the status. No PeerConnected or
  // PeerDisconnected is sent, and the map is not touched.
  on_channel_open(tx, "b", "Budi", channels, nullptr);
  on_channel_close("a", channels, tx);
  // The message is still shown before the failed relay reports the status.
  message(true, "{}");
  auto got = events();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(status_of(got[0]), "Kunci kanal P2P rusak.");
  EXPECT_EQ(status_of(got[1]), "Kunci kanal P2P rusak.");
  EXPECT_TRUE(std::holds_alternative<ev::Message>(got[2]));
  EXPECT_EQ(status_of(got[3]), "Kunci kanal P2P rusak.");
  auto sent = rt_run_until_complete(*rt, [&]() -> asio::awaitable<std::string> {
    // broadcast_message returns the same status text as an error instead of sending.
    auto r = co_await broadcast_message(channels, std::nullopt, JsonValue(1));
    co_return r.ok() ? "sent" : r.error();
  }());
  EXPECT_EQ(sent, "Kunci kanal P2P rusak.");
}

TEST_F(Handlers, EventsForADroppedSessionAreDroppedQuietly) {
  { auto gone = std::move(rx); }
  on_channel_open(tx, "a", "Ani", channels, nullptr);
  message(true, "{}");
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace qv
