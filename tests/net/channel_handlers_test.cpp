// The data-channel handlers on their own: payload rules, identities, the
// map's entries, a lock left broken, and broadcasts over stand-in channels.
// Relaying over real channels is in the session tests.
#include "network/channel_handlers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "network/relay.hpp"
#include "platform/runtime.hpp"
#include "support/drain.hpp"
#include "support/fake_webrtc.hpp"
#include "support/runtime_events.hpp"

namespace qv {
namespace {

using test::FakeChannel;

struct Handlers : ::testing::Test, test::RuntimeAndEvents {
  ChannelMap channels = channel_map_new();

  std::vector<NetEvent> events() { return test::drain(*rx); }
  void message(bool is_host, std::string data, bool binary = false) {
    rt_run_until_complete(
        *rt, on_channel_message("a", "Ani", tx, channels, is_host,
                                std::make_shared<ChannelIntake>(), {binary, std::move(data)}));
  }
  void break_lock() {
    try {
      auto held = sync_mutex_lock(*channels);
      throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
  }
  std::size_t entries() { return (*sync_mutex_lock(*channels))->size(); }
  // The broadcast's fault texts, one a line, or "" when it all went out.
  std::string broadcast(const JsonValue& value) {
    return rt_run_until_complete(*rt, [&]() -> asio::awaitable<std::string> {
      std::string out;
      for (auto& fault : co_await broadcast_message(channels, std::nullopt, value))
        out += (out.empty() ? "" : "\n") + fault;
      co_return out;
    }());
  }
};

std::string status_of(const NetEvent& e) {
  auto* s = std::get_if<ev::Status>(&e);
  return s ? s->text : "<not a status>";
}

TEST_F(Handlers, PayloadsAreReadAsJsonWithinTheSizeLimit) {
  // 4,096 bytes with its quotes: what a conforming peer may send.
  const std::string at_limit = "\"" + std::string(4094, 'a') + "\"";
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
      {"binary JSON", "{\"type\":\"chat\",\"username\":\"Ani\"}", true,
       JsonValue{{"type", "chat"}, {"username", "Ani"}}, ""},
      {"white space around", " \n{\"a\":1}\t", false, JsonValue{{"a", 1}}, ""},
      {"bare number", "5", false, JsonValue(5), ""},
      {"bare string", "\"hi\"", false, JsonValue("hi"), ""},
      {"array", "[1,2]", false, JsonValue::array({1, 2}), ""},
      {"text after the value", "{} x", false, std::nullopt, "Pesan P2P tidak valid: "},
      {"not JSON", "hello", false, std::nullopt, "Pesan P2P tidak valid: "},
  };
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
  auto budi = std::make_shared<FakeChannel>();
  (**sync_mutex_lock(*channels))["b"] = budi;
  // "1e5" is written again as "100000.0".
  std::string payload = "[1e5";
  while (payload.size() + 5 < MAX_MESSAGE_BYTES) payload += ",1e5";
  payload += "]";
  message(true, payload);
  auto hub = events();
  ASSERT_EQ(hub.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ev::Message>(hub[0]));
  EXPECT_EQ(status_of(hub[1]), "Pesan P2P melebihi batas ukuran.");
  EXPECT_TRUE(budi->sent.empty()) << "nothing over the limit leaves the hub";

  message(false, payload);  // a guest never relays
  auto guest = events();
  ASSERT_EQ(guest.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ev::Message>(guest[0]));
}

// The longest text a broadcast sends is 4,096 bytes, whoever is listening.
TEST_F(Handlers, BroadcastSendsAtMost4096Bytes) {
  auto budi = std::make_shared<FakeChannel>();
  (**sync_mutex_lock(*channels))["b"] = budi;
  const JsonValue at_limit(std::string(4094, 'x'));  // written with its two quotes
  EXPECT_EQ(broadcast(at_limit), "");
  ASSERT_EQ(budi->sent.size(), 1u);
  EXPECT_EQ(budi->sent[0].size(), 4096u);

  budi->sent.clear();
  EXPECT_EQ(broadcast(JsonValue(std::string(4095, 'x'))), "Pesan P2P melebihi batas ukuran.");
  EXPECT_TRUE(budi->sent.empty());
  EXPECT_TRUE(events().empty());
}

// Ani is on channel "a", Budi on "b". A hub passes on what a player says as
// itself and drops what it says as anyone else; guests and the hub's own
// broadcasts are never looked at.
TEST_F(Handlers, HubRefusesMessagesThatSpeakForAnotherPlayer) {
  enum How { Hub, Guest, OwnBroadcast };
  struct Case {
    const char* what;
    How how;
    std::string payload;
    bool passed;  // else refused
  };
  const std::vector<Case> cases = {
      {"own state", Hub, R"({"type":"player_state","player":{"id":"a","name":"Ani","x":1}})", true},
      {"state under another id", Hub, R"({"type":"player_state","player":{"id":"b","name":"Ani"}})",
       false},
      {"state under the name as id", Hub, R"({"type":"player_state","player":{"id":"Ani"}})",
       false},
      {"state whose id is no text", Hub, R"({"type":"player_state","player":{"id":7}})", false},
      {"own state under another name", Hub,
       R"({"type":"player_state","player":{"id":"a","name":"Budi"}})", false},
      {"own state under the key as name", Hub,
       R"({"type":"player_state","player":{"id":"a","name":"a"}})", false},
      {"own state whose name is no text", Hub,
       R"({"type":"player_state","player":{"id":"a","name":5}})", true},
      {"own state without a name", Hub, R"({"type":"player_state","player":{"id":"a"}})", true},
      {"state without an id", Hub, R"({"type":"player_state","player":{"name":"Budi"}})", true},
      {"state whose player is no object", Hub, R"({"type":"player_state","player":"b"})", true},
      {"own hit", Hub,
       R"({"type":"damage","playerId":"b","attackerId":"a","damage":34,"score":100})", true},
      {"hit by another attacker", Hub,
       R"({"type":"damage","playerId":"a","attackerId":"b","damage":34,"score":100})", false},
      {"hit whose attacker is no text", Hub, R"({"type":"damage","attackerId":null})", false},
      {"hit without an attacker", Hub, R"({"type":"damage","playerId":"b","damage":34})", false},
      {"hit on itself without an attacker", Hub, R"({"type":"damage","playerId":"a","damage":34})",
       false},
      {"hit with nothing but its kind", Hub, R"({"type":"damage"})", false},
      {"hit under the name as attacker", Hub,
       R"({"type":"damage","playerId":"b","attackerId":"Ani","damage":34})", false},
      {"own hit that names no one hit", Hub, R"({"type":"damage","attackerId":"a"})", true},
      {"own chat", Hub, R"({"type":"chat","username":"Ani","text":"halo"})", true},
      {"chat under another name", Hub, R"({"type":"chat","username":"Budi","text":"halo"})", false},
      {"chat under the key as name", Hub, R"({"type":"chat","username":"a","text":"halo"})", false},
      {"chat under the name in other case", Hub, R"({"type":"chat","username":"ani"})", false},
      {"chat whose name is no text", Hub, R"({"type":"chat","username":5,"text":"halo"})", false},
      {"chat without a name", Hub, R"({"type":"chat","text":"halo"})", false},
      {"own chat without a text", Hub, R"({"type":"chat","username":"Ani"})", true},
      {"other kind naming others", Hub, R"({"type":"ping","attackerId":"b","username":"Budi"})",
       true},
      {"kind that is no text", Hub, R"({"type":1,"attackerId":"b"})", true},
      {"guest: state under another id", Guest, R"({"type":"player_state","player":{"id":"b"}})",
       true},
      {"guest: hit by another attacker", Guest, R"({"type":"damage","attackerId":"b"})", true},
      {"guest: hit without an attacker", Guest, R"({"type":"damage","playerId":"a","damage":34})",
       true},
      {"guest: chat under another name", Guest, R"({"type":"chat","username":"Budi"})", true},
      {"guest: chat without a name", Guest, R"({"type":"chat","text":"halo"})", true},
      {"guest: state under another name", Guest,
       R"({"type":"player_state","player":{"id":"a","name":"Budi"}})", true},
      {"hub's own state", OwnBroadcast, R"({"type":"player_state","player":{"id":"hub"}})", true},
      {"hub's own hit", OwnBroadcast, R"({"type":"damage","attackerId":"hub"})", true},
      {"hub's own hit without an attacker", OwnBroadcast, R"({"type":"damage","playerId":"a"})",
       true},
      {"hub's own chat", OwnBroadcast, R"({"type":"chat","username":"Citra"})", true},
      {"hub's own chat without a name", OwnBroadcast, R"({"type":"chat","text":"halo"})", true},
  };
  auto ani = std::make_shared<FakeChannel>();
  auto budi = std::make_shared<FakeChannel>();
  (**sync_mutex_lock(*channels))["a"] = ani;
  (**sync_mutex_lock(*channels))["b"] = budi;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ani->sent.clear();
    budi->sent.clear();
    const JsonValue value = *json_parse(c.payload);
    if (c.how == OwnBroadcast) {
      EXPECT_EQ(broadcast(value), "");
    } else {
      message(c.how == Hub, c.payload);
    }
    auto got = events();
    const std::vector<std::string> written{json_write_compact(value)};
    if (c.how == OwnBroadcast) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(ani->sent, written);
      EXPECT_EQ(budi->sent, written);
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(ani->sent.empty()) << "never back to the sender";
    if (c.passed) {
      auto* m = std::get_if<ev::Message>(&got[0]);
      ASSERT_NE(m, nullptr) << status_of(got[0]);
      EXPECT_EQ(m->value, value);
      EXPECT_EQ(budi->sent, c.how == Hub ? written : std::vector<std::string>{});
    } else {
      EXPECT_EQ(status_of(got[0]), "Pesan P2P dengan identitas pemain lain diabaikan.");
      EXPECT_TRUE(budi->sent.empty());
    }
  }
}

// Three open channels and three that are not. A channel whose send fails is
// let go, and every other open one still gets the value.
TEST_F(Handlers, BroadcastSkipsChannelsNotOpenAndLetsGoOfOneWhoseSendFails) {
  auto order = std::make_shared<std::vector<const FakeChannel*>>();
  std::vector<std::shared_ptr<FakeChannel>> open;
  {
    auto table = sync_mutex_lock(*channels);
    for (auto state : {RTCDataChannelState::Connecting, RTCDataChannelState::Closing,
                       RTCDataChannelState::Closed}) {
      auto c = std::make_shared<FakeChannel>(state);
      c->send_order = order;
      (**table)["not open " + std::string(rtc_state_word(state))] = c;
    }
    for (const char* key : {"a", "b", "c"}) {
      open.push_back(std::make_shared<FakeChannel>());
      open.back()->send_order = order;
      (**table)[key] = open.back();
    }
  }
  const JsonValue value{{"type", "chat"}, {"text", "halo"}};
  const std::vector<std::string> once{json_write_compact(value)};
  auto again = [&] {
    order->clear();
    for (auto& c : open) {
      c->sent.clear();
      c->state = RTCDataChannelState::Open;
    }
    return broadcast(value);
  };

  EXPECT_EQ(again(), "");
  ASSERT_EQ(order->size(), 3u) << "only the open channels are sent to";
  for (auto& c : open) EXPECT_EQ(c->sent, once);
  const std::vector<const FakeChannel*> walk = *order;

  struct Case {
    const char* what;
    std::vector<std::size_t> failing;  // in the order the walk takes them
    std::string faults;
  };
  const std::vector<Case> cases = {
      {"the first", {0}, "Gagal mengirim data P2P: kanal hilang 0"},
      {"one in the middle", {1}, "Gagal mengirim data P2P: kanal hilang 1"},
      {"the last", {2}, "Gagal mengirim data P2P: kanal hilang 2"},
      {"two, each reported",
       {0, 2},
       "Gagal mengirim data P2P: kanal hilang 0\nGagal mengirim data P2P: kanal hilang 2"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t i : c.failing)
      const_cast<FakeChannel*>(walk[i])->fail_send = "kanal hilang " + std::to_string(i);
    EXPECT_EQ(again(), c.faults);
    EXPECT_EQ(order->size(), walk.size()) << "every open channel is tried";
    for (std::size_t i = 0; i < walk.size(); ++i) {
      SCOPED_TRACE(i);
      const bool failed = std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
      EXPECT_EQ(walk[i]->sent, failed ? std::vector<std::string>{} : once);
      EXPECT_EQ(walk[i]->state, failed ? RTCDataChannelState::Closed : RTCDataChannelState::Open);
    }
    // Once let go it is passed by quietly; the others go on hearing the room.
    for (std::size_t i : c.failing) const_cast<FakeChannel*>(walk[i])->fail_send.reset();
    order->clear();
    EXPECT_EQ(broadcast(value), "");
    EXPECT_EQ(order->size(), walk.size() - c.failing.size());
  }
  EXPECT_TRUE(events().empty());
}

// What the README promises a player on a slow link: let go once something
// waited 4 s unacknowledged while acknowledgements flowed for 3 s, or 1 MiB
// waits, never more than 128 KiB in flight.
TEST(HandlerBounds, AreThePromisedFigures) {
  EXPECT_EQ(MAX_QUEUED_WAIT, std::chrono::milliseconds(4000));
  EXPECT_EQ(LAG_JUDGED_AFTER, std::chrono::milliseconds(3000));
  EXPECT_EQ(MAX_QUEUED_BYTES, 1048576u);
  EXPECT_EQ(RTC_SEND_WINDOW, 131072u);
}

// A peer that takes less than the room sends: the channel that would queue
// past the bound is closed and reported once, the others are served.
TEST_F(Handlers, BroadcastLetsGoOfAChannelThatWouldQueuePastTheBound) {
  const JsonValue value{{"type", "chat"}, {"username", "Ani"}, {"text", "halo"}};
  const std::size_t size = json_write_compact(value).size();
  const std::string too_slow =
      "Koneksi P2P dengan seorang pemain ditutup: data untuknya menumpuk melebihi batas "
      "(jaringannya terlalu lambat).";
  struct Case {
    const char* what;
    std::size_t waiting;  // on Budi's channel
    std::chrono::milliseconds waited;
    bool relayed;  // from Ani's channel, else the hub's own
    bool kept;
    // How long Budi's acknowledgements have come without a pause.
    std::chrono::milliseconds flowing = std::chrono::hours(1);
  };
  // The README's 4 s and 1 MiB, as the players read them.
  const auto bound = std::chrono::milliseconds(4000);
  const std::size_t mib = 1048576;
  using std::chrono::milliseconds;
  const std::vector<Case> cases = {
      {"up to the bound", mib - size, bound, false, true},
      {"one byte past it", mib - size + 1, {}, false, false},
      {"long past it, relayed", 10 * mib, {}, true, false},
      {"little, but owed too long", 1, bound + milliseconds(1), false, false},
      {"owed too long, relayed", 1, 10 * bound, true, false},
      {"nothing waiting, relayed", 0, {}, true, true},
      // A line that is dark, or was until a moment ago, is not a slow one.
      {"owed long, line dark", 1, 10 * bound, false, true, milliseconds(0)},
      {"owed long, line just back", 1, 10 * bound, true, true, milliseconds(2999)},
      {"owed long, acknowledging for 3 s", 1, 10 * bound, false, false, milliseconds(3000)},
      {"dark, yet past the byte bound", mib, {}, false, false, milliseconds(0)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ani = std::make_shared<FakeChannel>();
    auto budi = std::make_shared<FakeChannel>();
    auto citra = std::make_shared<FakeChannel>();
    budi->buffered = c.waiting;
    budi->waited = c.waited;
    budi->flowing = c.flowing;
    {
      auto table = sync_mutex_lock(*channels);
      (**table)["a"] = ani;
      (**table)["b"] = budi;
      (**table)["c"] = citra;
    }
    std::string result;
    if (c.relayed) {
      message(true, json_write_compact(value));
    } else {
      result = broadcast(value);
    }
    auto got = events();
    if (c.relayed) {
      ASSERT_FALSE(got.empty());
      EXPECT_TRUE(std::holds_alternative<ev::Message>(got[0]));
      result = got.size() > 1 ? status_of(got[1]) : "";
    }
    EXPECT_EQ(result, c.kept ? "" : too_slow);
    EXPECT_EQ(budi->state, c.kept ? RTCDataChannelState::Open : RTCDataChannelState::Closed);
    EXPECT_EQ(budi->sent.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(citra->sent.size(), 1u) << "the others are still served";
    // A channel let go is closing: the next broadcast passes it by quietly.
    EXPECT_EQ(broadcast(value), "");
    EXPECT_EQ(citra->sent.size(), 2u);
  }
}

// Ani floods with 4,000-byte lines as fast as the handler takes them. On a
// hub she is let go once her budget is spent, before what was passed on to
// Budi comes near the bound he may owe; what she sends after that is
// dropped unread. A guest hears its hub whatever it sends.
TEST_F(Handlers, AGuestThatFloodsTheHubIsLetGoOnce) {
  const std::string floods =
      "Koneksi P2P dengan seorang pemain ditutup: ia mengirim data jauh melebihi batas "
      "permainan (membanjiri room).";
  const std::string line = json_write_compact(
      JsonValue{{"type", "chat"}, {"username", "Ani"}, {"text", std::string(3950, 'x')}});
  constexpr int SENT = 200;
  for (bool is_host : {true, false}) {
    SCOPED_TRACE(is_host ? "on a hub" : "on a guest");
    auto ani = std::make_shared<FakeChannel>();
    auto budi = std::make_shared<FakeChannel>();
    {
      auto table = sync_mutex_lock(*channels);
      (**table)["a"] = ani;
      (**table)["b"] = budi;
    }
    auto intake = std::make_shared<ChannelIntake>();
    intake->channel = ani;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < SENT; ++i)
      rt_run_until_complete(
          *rt, on_channel_message("a", "Ani", tx, channels, is_host, intake, {false, line}));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto got = events();
    std::size_t messages = 0;
    std::vector<std::string> statuses;
    for (auto& e : got) {
      if (std::holds_alternative<ev::Message>(e)) ++messages;
      if (auto* st = std::get_if<ev::Status>(&e)) statuses.push_back(st->text);
    }
    if (!is_host) {
      EXPECT_EQ(messages, static_cast<std::size_t>(SENT));
      EXPECT_TRUE(statuses.empty());
      EXPECT_EQ(ani->state, RTCDataChannelState::Open);
      continue;
    }
    EXPECT_EQ(statuses, std::vector<std::string>{floods});
    EXPECT_EQ(ani->state, RTCDataChannelState::Closed);
    EXPECT_EQ(budi->state, RTCDataChannelState::Open) << "the one flooded stays";
    EXPECT_EQ(budi->sent.size(), messages);
    // The burst, and what the rate refilled while the loop ran.
    const double affordable =
        (GUEST_SEND_BUDGET.byte_burst + took * GUEST_SEND_BUDGET.bytes_per_second) / line.size();
    EXPECT_GE(messages, static_cast<std::size_t>(GUEST_SEND_BUDGET.byte_burst / line.size()));
    EXPECT_LE(static_cast<double>(messages), affordable + 1);
    EXPECT_LT(messages * line.size(), MAX_QUEUED_BYTES / 4);
  }
}

// Ani sends lines at once, well within what she may send the hub. What the
// hub sends on for her counts each copy: where six others hear her, she is
// let go once that is spent, long before her own budget would be; where one
// hears her and five are still opening, or where what she sends is too long
// to go on once written again, it costs her nothing of it.
TEST_F(Handlers, WhatTheHubSendsOnForAGuestCountsEveryCopy) {
  const std::string floods =
      "Koneksi P2P dengan seorang pemain ditutup: ia mengirim data jauh melebihi batas "
      "permainan (membanjiri room).";
  const std::string chat = json_write_compact(
      JsonValue{{"type", "chat"}, {"username", "Ani"}, {"text", std::string(250, 'x')}});
  // "1e5" is written again as "100000.0".
  std::string grows = "[1e5";
  while (grows.size() + 5 < MAX_MESSAGE_BYTES) grows += ",1e5";
  grows += "]";
  struct Case {
    const char* what;
    const std::string& line;
    int sent;
    int open, opening;  // the others' channels
    bool let_go;
  };
  const std::vector<Case> cases = {
      {"six others hear her", chat, 200, 6, 0, true},
      {"one hears her, five are opening", chat, 200, 1, 5, false},
      {"six hear her, but none of it can go on", grows, 15, 6, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(GUEST_SEND_BUDGET.message_burst >= c.sent &&
                GUEST_SEND_BUDGET.byte_burst >= c.sent * c.line.size())
        << "within what she may send";
    channels = channel_map_new();
    auto ani = std::make_shared<FakeChannel>();
    std::vector<std::shared_ptr<FakeChannel>> others;
    {
      auto table = sync_mutex_lock(*channels);
      (**table)["a"] = ani;
      for (int i = 0; i < c.open + c.opening; ++i) {
        others.push_back(std::make_shared<FakeChannel>(
            i < c.open ? RTCDataChannelState::Open : RTCDataChannelState::Connecting));
        (**table)["o" + std::to_string(i)] = others.back();
      }
    }
    auto intake = std::make_shared<ChannelIntake>();
    intake->channel = ani;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < c.sent; ++i)
      rt_run_until_complete(
          *rt, on_channel_message("a", "Ani", tx, channels, true, intake, {false, c.line}));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t shown = 0;
    std::vector<std::string> lets_go;
    for (auto& e : events()) {
      shown += std::holds_alternative<ev::Message>(e);
      if (status_of(e) == floods) lets_go.push_back(floods);
    }
    const std::size_t relayed = c.line == grows ? 0 : shown;
    for (int i = 0; i < c.open + c.opening; ++i)
      EXPECT_EQ(others[i]->sent.size(), i < c.open ? relayed : 0u) << "channel " << i;
    if (!c.let_go) {
      EXPECT_TRUE(lets_go.empty());
      EXPECT_EQ(shown, static_cast<std::size_t>(c.sent));
      EXPECT_EQ(ani->state, RTCDataChannelState::Open);
      continue;
    }
    EXPECT_EQ(lets_go, std::vector<std::string>{floods});
    EXPECT_EQ(ani->state, RTCDataChannelState::Closed);
    // The relay budget's byte burst in six copies, and what its rate
    // refilled while the loop ran; nothing past it is shown or sent on.
    const auto& r = GUEST_RELAY_BUDGET;
    const double copy = 6.0 * static_cast<double>(c.line.size());
    EXPECT_GE(static_cast<double>(shown), std::floor(r.byte_burst / copy));
    EXPECT_LE(static_cast<double>(shown), (r.byte_burst + took * r.bytes_per_second) / copy + 1);
  }
}

// A guest makes one channel; whatever else a connection announces costs the
// hub nothing and never takes that channel's place.
TEST_F(Handlers, AHubTakesTheFirstGameChannelOfAConnectionAndClosesEveryOther) {
  struct Case {
    const char* what;
    bool is_host;
    std::vector<std::string> labels;  // in the order they arrive
    int taken;                        // the one given handlers, or -1
  };
  const std::vector<Case> cases = {
      {"the game's channel", true, {"quelvar-p2p"}, 0},
      {"another label first", true, {"lain", "quelvar-p2p"}, 1},
      {"a second game channel and more", true, {"quelvar-p2p", "quelvar-p2p", "x"}, 0},
      {"only other labels", true, {"", "Quelvar-p2p", "quelvar-p2p "}, -1},
      {"on a guest, whose hub makes none", false, {"quelvar-p2p"}, -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelMap map = channel_map_new();
    auto arrived = on_data_channel_handler(tx, "a", "Ani", map, c.is_host);
    std::vector<std::shared_ptr<FakeChannel>> made;
    for (auto& label : c.labels) {
      made.push_back(std::make_shared<FakeChannel>());
      made.back()->name = label;
      arrived(made.back());
    }
    for (int i = 0; i < static_cast<int>(made.size()); ++i) {
      SCOPED_TRACE(i);
      if (i == c.taken) {
        EXPECT_EQ(made[i]->state, RTCDataChannelState::Open);
        ASSERT_TRUE(made[i]->onopen);
        made[i]->onopen();
      } else {
        EXPECT_EQ(made[i]->state, RTCDataChannelState::Closed);
        EXPECT_FALSE(made[i]->onopen || made[i]->onmessage || made[i]->onclose);
      }
    }
    // The refused ones' closes say nothing; the taken one stays in the map.
    for (int i = 0; i < static_cast<int>(made.size()); ++i)
      if (i != c.taken) made[i]->closed_by_peer();
    auto got = events();
    EXPECT_EQ((*sync_mutex_lock(*map))->size(), c.taken >= 0 ? 1u : 0u);
    ASSERT_EQ(got.size(), c.taken >= 0 ? 1u : 0u);
    if (c.taken >= 0) {
      EXPECT_TRUE(std::holds_alternative<ev::PeerConnected>(got[0]));
    }
    for (auto& m : made) m->drop_handlers();
  }
}

TEST_F(Handlers, OpenAndCloseKeepOneEntryPerKeyAndAlwaysReport) {
  on_channel_open(tx, "a", "Ani", channels, nullptr);
  on_channel_open(tx, "a", "Ani", channels, nullptr);  // replaces, reports again
  on_channel_open(tx, "b", "Budi", channels, nullptr);
  EXPECT_EQ(entries(), 2u);
  on_channel_close("a", channels, tx);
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
  on_channel_open(tx, "b", "Budi", channels, nullptr);
  on_channel_close("a", channels, tx);
  message(true, "{}");
  auto got = events();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(status_of(got[0]), "Kunci kanal P2P rusak.");
  EXPECT_EQ(status_of(got[1]), "Kunci kanal P2P rusak.");
  EXPECT_TRUE(std::holds_alternative<ev::Message>(got[2]));
  EXPECT_EQ(status_of(got[3]), "Kunci kanal P2P rusak.");
  EXPECT_EQ(broadcast(JsonValue(1)), "Kunci kanal P2P rusak.");
}

TEST_F(Handlers, EventsForADroppedSessionAreDroppedQuietly) {
  { auto gone = std::move(rx); }
  on_channel_open(tx, "a", "Ani", channels, nullptr);
  message(true, "{}");
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace qv
