// What one room member, hostile or hung, must not do to the hub and the
// others: real sessions on loopback, with guests in processes of their own
// where the hub's threads are counted.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "network/channel_handlers.hpp"
#include "network/connection_code.hpp"
#include "network/relay.hpp"
#include "platform/json.hpp"
#include "support/child_process.hpp"
#include "support/narrow_uplink.hpp"
#include "support/net_peer.hpp"
#include "support/process_stats.hpp"

namespace qv {
namespace {

using test::ChildProcess;
using test::EVENT_LIMIT;
using test::NetPeer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A guest whose machine has hung: it answers no reset within the close limit.
NetworkOptions never_answering() {
  auto o = test::loopback_options();
  o.rtc->reset_delay = RTC_CLOSE_LIMIT + 1s;
  return o;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The hung guests' own closes wait for their held resets; side by side.
void close_all(std::vector<std::unique_ptr<NetPeer>>& peers) {
  for (auto& p : peers) p->send(cmd::Close{});
  for (auto& p : peers) EXPECT_TRUE(p->await<ev::Closed>(30s));
}

// Lines until one starts with `prefix`; the others (messages, "open") are
// kept in `seen`.
std::string await_prefixed(ChildProcess& child, const std::string& prefix,
                           std::vector<std::string>& seen, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto line = child.await_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max<Clock::duration>(deadline - Clock::now(), 1ms)));
    if (!line) break;
    if (line->starts_with(prefix)) return *line;
    seen.push_back(*line);
  }
  return "<nothing>";
}

// A guest process's room code to the hub, the hub's answer back, until its
// channel is open at both ends.
void admit(NetPeer& hub, ChildProcess& guest, const std::string& id,
           std::vector<std::string>& seen) {
  auto offer = guest.await_line(EVENT_LIMIT);
  ASSERT_TRUE(offer.has_value()) << "the guest made no offer";
  hub.send(cmd::AcceptOffer{*offer});
  ASSERT_TRUE(guest.write_line(hub.await_code()));
  ASSERT_EQ(await_prefixed(guest, "open", seen, 10s), "open");
  ASSERT_TRUE(hub.wait_until([&] { return hub.has_peer(id); }));
}

struct ExtraStreams {
  const char* what;
  std::vector<std::string> arguments;  // the guest process's
  std::vector<std::string> rounds;     // what it is told to do, each round
};

// A guest that sends on streams besides its own channel's: channels it
// announces in band, with the game's label or another, and pre-negotiated
// ones that carry data without ever being announced. The hub keeps its first
// channel only and lets nothing in on the others: its threads do not move,
// during the flood or after, and it goes on talking to the guest. (What the
// guest sends after that waits behind its refused chunks for good: its own
// doing.)
TEST(HostileGuest, StreamsBesidesTheGuestsChannelCostTheHubNothing) {
  const std::vector<ExtraStreams> cases = {
      {"announced",
       {},
       {"channels 100 quelvar-p2p", "channels 100 lain", "channels 100 quelvar-p2p"}},
      {"pre-negotiated, one message each", {"127.0.0.1", "300:100"}, {"negotiated"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetPeer hub = NetPeer::start(true);
    const std::string id = "a5a5a5a5-0000-4000-8000-00000000010" + std::to_string(n++);
    std::vector<std::string> argv = {QV_HOSTILE_GUEST, id, "Rusuh"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess guest(argv);
    std::vector<std::string> seen;
    admit(hub, guest, id, seen);
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    const int before = test::thread_count();
    const long rss_before = test::rss_kib();
    int during = before;
    for (const auto& round : c.rounds) {
      ASSERT_TRUE(guest.write_line(round));
      if (round.starts_with("negotiated")) {
        ASSERT_NE(await_prefixed(guest, "negotiated ", seen, 60s), "<nothing>");
      }
      // Each stream would cost its threads as its first chunk came in.
      hub.wait_until(
          [&] {
            during = std::max(during, test::thread_count());
            return during > before + 3;
          },
          5s);
    }
    hub.wait_until([&] { return test::thread_count() <= before; }, 10s);
    const int after = test::thread_count();
    std::printf("%s: hub %d -> %d -> %d threads, %.1f -> %.1f MiB\n", c.what, before, during, after,
                rss_before / 1024.0, test::rss_kib() / 1024.0);

    EXPECT_LE(during, before + 3);
    EXPECT_LE(after, before + 2);
    EXPECT_EQ(hub.all<ev::PeerConnected>().size(), 1u);
    EXPECT_FALSE(hub.lost_peer(id));
    hub.send(cmd::Broadcast{JsonValue{{"type", "pong"}}});
    EXPECT_EQ(await_prefixed(guest, "message ", seen, 20s), "message {\"type\":\"pong\"}");
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), "lost") == seen.end());
    ASSERT_TRUE(guest.write_line("exit"));
    EXPECT_EQ(guest.await_exit(EVENT_LIMIT), std::optional<int>(0));
    hub.close();
  }
}

// A guest's offer with media sections besides its one data section, audio
// and video, bundled with it or each on a transport of its own: answering
// it costs the hub no more threads than answering the plain offer.
TEST(HostileGuest, MediaSectionsInAnOfferCostTheHubNothing) {
  // The data section's own line for `key`, for the sections added beside it.
  auto line = [](const std::string& sdp, const std::string& key) {
    auto at = sdp.find("a=" + key + ":");
    return at == std::string::npos ? std::string() : sdp.substr(at, sdp.find("\r\n", at) - at + 2);
  };
  auto media = [&](const std::string& sdp, const char* kind, int i, bool bundled) {
    std::string m = std::string("m=") + kind + " 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n" +
                    "a=mid:x" + std::to_string(i) + "\r\na=sendrecv\r\na=rtcp-mux\r\n" +
                    "a=rtpmap:96 " + (kind[0] == 'a' ? "OPUS/48000/2" : "VP8/90000") + "\r\n" +
                    line(sdp, "fingerprint") + line(sdp, "setup");
    if (bundled) return m + line(sdp, "ice-ufrag") + line(sdp, "ice-pwd");
    return m + "a=ice-ufrag:zz" + std::to_string(i) + "\r\na=ice-pwd:" + std::string(24, 'p') +
           "\r\n";
  };
  struct Offer {
    const char* what;
    int sections;
    bool bundled;
  };
  const std::vector<Offer> offers = {
      {"the plain offer", 0, true}, {"40 bundled", 40, true}, {"40 unbundled", 40, false}};
  std::vector<int> cost;
  int n = 0;
  for (const auto& o : offers) {
    SCOPED_TRACE(o.what);
    NetPeer hub = NetPeer::start(true);
    const std::string id = "a5a5a5a5-0000-4000-8000-00000000020" + std::to_string(n++);
    ChildProcess guest({QV_HOSTILE_GUEST, id, "Media"});
    auto offer = guest.await_line(EVENT_LIMIT);
    ASSERT_TRUE(offer.has_value());
    auto code = decode_connection_code(*offer);
    ASSERT_TRUE(code);
    std::string& sdp = code.value().description.sdp;
    std::string mids, added;
    for (int i = 0; i < o.sections; ++i) {
      added += media(sdp, i % 2 ? "video" : "audio", i, o.bundled);
      if (o.bundled) mids += " x" + std::to_string(i);
    }
    sdp += added;
    if (auto at = sdp.find("a=group:BUNDLE "); at != std::string::npos && !mids.empty())
      sdp.insert(sdp.find("\r\n", at), mids);
    auto edited = encode_connection_code(code.value());
    ASSERT_TRUE(edited);
    const int before = test::thread_count();
    hub.send(cmd::AcceptOffer{edited.value()});
    hub.wait_until(
        [&] { return !hub.all<ev::LocalCode>().empty() || !hub.all<ev::Status>().empty(); }, 30s);
    const auto statuses = hub.all<ev::Status>();
    const int after = test::thread_count();
    cost.push_back(after - before);
    std::printf("%s: %zu answer, status \"%s\"; hub %d -> %d threads\n", o.what,
                hub.all<ev::LocalCode>().size(),
                statuses.empty() ? "" : statuses.front().text.c_str(), before, after);
    ASSERT_TRUE(guest.write_line("exit"));
    EXPECT_EQ(guest.await_exit(EVENT_LIMIT), std::optional<int>(0));
    hub.close();
  }
  for (std::size_t i = 1; i < cost.size(); ++i) EXPECT_LE(cost[i], cost[0] + 2) << offers[i].what;
}

// The hub leaves a room where three guests have hung and one has not: the
// one that answers hears it as fast as ever, and the hub's Close takes one
// close limit however many have hung.
TEST(HostileGuest, HungGuestsHoldUpNeitherTheHubsCloseNorTheOthers) {
  NetPeer hub = NetPeer::start(true);
  std::vector<std::unique_ptr<NetPeer>> guests;
  for (int i = 0; i < 3; ++i) {
    guests.push_back(std::make_unique<NetPeer>(NetPeer::start(false, never_answering())));
    guests.back()->join(hub, "Beku" + std::to_string(i));
    ASSERT_FALSE(testing::Test::HasFatalFailure());
  }
  guests.push_back(std::make_unique<NetPeer>(NetPeer::start(false)));
  NetPeer& awake = *guests.back();
  awake.join(hub, "Sadar");
  ASSERT_FALSE(testing::Test::HasFatalFailure());

  const auto start = Clock::now();
  hub.send(cmd::Close{});
  ASSERT_TRUE(awake.wait_until([&] { return awake.lost_peer("host"); }, 30s));
  const double heard = seconds_since(start);
  ASSERT_TRUE(hub.await<ev::Closed>(30s));
  const double closed = seconds_since(start);
  std::printf("the awake guest heard the hub leave after %.3f s; Closed after %.3f s\n", heard,
              closed);
  const double limit = std::chrono::duration<double>(RTC_CLOSE_LIMIT).count();
  EXPECT_LT(heard, limit) << "it waited for a hung guest's close";
  EXPECT_LT(closed, limit + 2) << "the closes ran one after another";
  close_all(guests);
}

// The same when the host's process ends, as the game's does when its window
// closes: the responsive guest hears it at once, and the closes are all out
// within the program's wait.
TEST(HostileGuest, HostProcessEndingBesideHungGuestsIsHeardAtOnce) {
  ChildProcess host({QV_EXIT_HOST});
  std::vector<std::unique_ptr<NetPeer>> guests;
  for (int i = 0; i < 3; ++i) {
    guests.push_back(std::make_unique<NetPeer>(i < 2 ? NetPeer::start(false, never_answering())
                                                     : NetPeer::start(false)));
    guests.back()->join(host, "Tamu" + std::to_string(i));
    ASSERT_FALSE(testing::Test::HasFatalFailure());
  }
  NetPeer& awake = *guests.back();

  const auto start = Clock::now();
  ASSERT_TRUE(host.write_line("exit"));
  ASSERT_TRUE(awake.wait_until([&] { return awake.lost_peer("host"); }, 40s));
  const double heard = seconds_since(start);
  std::printf("the awake guest heard its host leave after %.3f s\n", heard);
  EXPECT_LT(heard, std::chrono::duration<double>(RTC_CLOSE_LIMIT).count());
  EXPECT_EQ(host.await_line(EVENT_LIMIT).value_or("<nothing>"), "closed")
      << "the closes went one after another, past the program's wait";
  EXPECT_EQ(host.await_exit(EVENT_LIMIT), std::optional<int>(0));
  close_all(guests);
}

// A guest whose machine hangs while the room plays on at an honest rate:
// silence is not slowness, so the hub keeps it as long as a line that drops
// out may come back, and lets it go once its consent has lapsed, some 30 s
// after its last packet, with what it is owed still within the byte bound.
// The guest that keeps up stays.
TEST(HostileGuest, AHungGuestIsLetGoOnceItsConsentLapses) {
  NetPeer hub = NetPeer::start(true);
  const std::string id = "a5a5a5a5-0000-4000-8000-000000000002";
  ChildProcess hung({QV_HOSTILE_GUEST, id, "Beku"});
  std::vector<std::string> seen;
  admit(hub, hung, id, seen);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  NetPeer awake = NetPeer::start(false);
  awake.join(hub, "Sadar");
  ASSERT_FALSE(testing::Test::HasFatalFailure());

  hung.signal(SIGSTOP);
  const auto stopped = Clock::now();
  // A player's state ten times a second, as the game sends it.
  const std::string filler(240, 'x');
  int sent = 0;
  while (!hub.lost_peer(id) && Clock::now() - stopped < 45s) {
    hub.send(cmd::Broadcast{JsonValue{{"type", "player_state"}, {"pad", filler}}});
    ++sent;
    hub.wait_until([] { return false; }, 100ms);
  }
  const double after = seconds_since(stopped);
  std::printf("hung guest let go %.2f s after it stopped, %d messages sent\n", after, sent);
  ASSERT_TRUE(hub.lost_peer(id)) << "the hub kept a guest that hung";
  EXPECT_GE(after, 15.0) << "let go like a line that merely dropped out";
  EXPECT_LT(after, 32.0) << "kept past the lifetime of consent";
  EXPECT_LT(static_cast<std::size_t>(sent) * (filler.size() + 40), MAX_QUEUED_BYTES)
      << "the byte bound let it go, not its silence";

  // The guest that kept up has every message and is still in the room.
  EXPECT_TRUE(awake.wait_until(
      [&] { return awake.all<ev::Message>().size() == static_cast<std::size_t>(sent); }, 20s))
      << awake.all<ev::Message>().size() << " of " << sent;
  EXPECT_FALSE(awake.lost_peer("host"));
  EXPECT_FALSE(hub.lost_peer(awake.id()));
  // Woken again, the hung guest hears that its channel was closed.
  hung.signal(SIGCONT);
  EXPECT_EQ(await_prefixed(hung, "lost", seen, 40s), "lost");
  ASSERT_TRUE(hung.write_line("exit"));
  EXPECT_EQ(hung.await_exit(EVENT_LIMIT), std::optional<int>(0));
  awake.close();
  hub.close();
}

// A guest that stops answering for a moment while the hub sends it more than
// the transport may hold: what is held back reaches it, all of it and in
// order, once it answers again.
TEST(HostileGuest, WhatIsHeldBackForAGuestThatPausedReachesItInOrder) {
  NetPeer hub = NetPeer::start(true);
  const std::string id = "a5a5a5a5-0000-4000-8000-000000000003";
  ChildProcess guest({QV_HOSTILE_GUEST, id, "Jeda"});
  std::vector<std::string> seen;
  admit(hub, guest, id, seen);
  ASSERT_FALSE(testing::Test::HasFatalFailure());

  guest.signal(SIGSTOP);
  const std::string filler(3000, 'x');
  const int count = static_cast<int>(3 * RTC_SEND_WINDOW / filler.size());
  ASSERT_LT(count * filler.size(), MAX_QUEUED_BYTES);
  for (int i = 0; i < count; ++i)
    hub.send(cmd::Broadcast{JsonValue{{"n", static_cast<double>(i)}, {"pad", filler}}});
  hub.wait_until([] { return false; }, 200ms);
  guest.signal(SIGCONT);

  int next = 0;
  while (next < count) {
    auto line = await_prefixed(guest, "message ", seen, 20s);
    ASSERT_NE(line, "<nothing>") << "only " << next << " of " << count << " arrived";
    auto value = json_parse(line.substr(8));
    ASSERT_TRUE(value);
    const JsonValue* n = json_object_get(value.value(), "n");
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(json_as_f64(*n), std::optional<double>(next)) << "out of order";
    ++next;
  }
  EXPECT_FALSE(hub.lost_peer(id));
  ASSERT_TRUE(guest.write_line("exit"));
  EXPECT_EQ(guest.await_exit(EVENT_LIMIT), std::optional<int>(0));
  hub.close();
}

// Messages of mixed sizes to a guest that has stopped answering, so that
// none is acknowledged: the window fills until 500 of its 131072 bytes are
// left, then a large message is held back and small ones that would fit in
// those 500 bytes come after it. A reliable, ordered channel must not let
// them overtake it, and the held-back queue serves a second round the same
// way once it has emptied.
TEST(HostileGuest, SmallMessagesNeverOvertakeALargeOneHeldBack) {
  NetPeer hub = NetPeer::start(true);
  const std::string id = "a5a5a5a5-0000-4000-8000-000000000004";
  ChildProcess guest({QV_HOSTILE_GUEST, id, "Urut"});
  std::vector<std::string> seen;
  admit(hub, guest, id, seen);
  ASSERT_FALSE(testing::Test::HasFatalFailure());

  const std::size_t window = 131072, left = 500;
  const auto message = [](int n, std::size_t pad) {
    return JsonValue{{"n", static_cast<double>(n)}, {"pad", std::string(pad, 'x')}};
  };
  const auto size_of = [&](int n, std::size_t pad) {
    return json_write_compact(message(n, pad)).size();
  };
  int next = 0;
  std::vector<std::size_t> pads;  // of every message, in sending order
  const auto send = [&](std::size_t pad) {
    hub.send(cmd::Broadcast{message(next++, pad)});
    pads.push_back(pad);
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first round" : "after the queue emptied");
    if (round > 0) {
      // The guest's message brings the hub its acknowledgement of the round
      // before: nothing is owed when it stops again.
      ASSERT_TRUE(guest.write_line("send {\"type\":\"ping\"}"));
      ASSERT_TRUE(hub.await<ev::Message>());
    }
    const std::size_t first = pads.size();
    guest.signal(SIGSTOP);
    std::size_t owed = 0;
    const std::size_t cycle[] = {3000, 200, 1500, 40};
    for (std::size_t i = 0; owed + size_of(next, cycle[i % 4]) + left <= window - 700; ++i) {
      owed += size_of(next, cycle[i % 4]);
      send(cycle[i % 4]);
    }
    const std::size_t last = window - left - owed - size_of(next, 0);
    ASSERT_LT(last + size_of(next, 0), MAX_MESSAGE_BYTES);
    send(last);
    for (std::size_t pad : {3800u, 50u, 50u, 50u, 2000u, 10u}) send(pad);
    ASSERT_GT(size_of(next, 3800), left);
    ASSERT_LT(3 * size_of(next, 50) + size_of(next, 10), left);
    // Commands are served in order: once this one is answered, every
    // message above has gone to the channel or waits in it.
    hub.send(cmd::AcceptOffer{"bukan-kode"});
    EXPECT_NE(hub.await_status(), "<none>");
    guest.signal(SIGCONT);

    for (std::size_t want = first; want < pads.size(); ++want) {
      auto line = await_prefixed(guest, "message ", seen, 20s);
      ASSERT_NE(line, "<nothing>") << "message " << want << " never arrived";
      auto value = json_parse(line.substr(8));
      ASSERT_TRUE(value);
      const JsonValue* n = json_object_get(value.value(), "n");
      const JsonValue* pad = json_object_get(value.value(), "pad");
      ASSERT_TRUE(n && pad);
      ASSERT_EQ(json_as_f64(*n), std::optional<double>(static_cast<double>(want)))
          << "out of order: " << json_as_str(*pad).value_or("").size() << " bytes overtook";
      EXPECT_EQ(json_as_str(*pad).value_or("").size(), pads[want]);
    }
  }
  EXPECT_FALSE(hub.lost_peer(id));
  ASSERT_TRUE(guest.write_line("exit"));
  EXPECT_EQ(guest.await_exit(EVENT_LIMIT), std::optional<int>(0));
  hub.close();
}

// Inside the test's own namespace, traffic towards 127.0.0.5 leaves at
// 8 Mbit/s, an ordinary home line. False where it cannot be shaped, or where
// the test is not in a namespace of its own and would shape the machine's.
bool shape_home_line() {
  if (std::getenv("QV_NET_ISOLATED") == nullptr) return false;
  const char* steps[] = {
      "tc qdisc add dev lo root handle 1: htb default 10",
      "tc class add dev lo parent 1: classid 1:10 htb rate 40gbit quantum 60000",
      "tc class add dev lo parent 1: classid 1:20 htb rate 8mbit ceil 8mbit",
      "tc qdisc add dev lo parent 1:20 pfifo limit 100",
      "tc filter add dev lo parent 1: protocol ip u32 match ip dst 127.0.0.5/32 flowid 1:20",
  };
  for (const char* step : steps)
    if (std::system((std::string(step) + " 2>/dev/null").c_str()) != 0) return false;
  return true;
}

// A guest floods the room with 4,000-byte lines as fast as its link allows
// while one guest on a home line listens and another plays honestly: the
// hub lets the flooder go, long before the flood could cost the others
// their place, and they stay and go on hearing the hub and each other.
TEST(HostileGuest, TheHubLetsAFlooderGoAndKeepsTheOthers) {
  const bool shaped = shape_home_line();
  std::printf("home line %s\n", shaped ? "shaped to 8 Mbit/s" : "left unshaped");
  NetPeer hub = NetPeer::start(true);
  const std::string flooder_id = "a5a5a5a5-0000-4000-8000-000000000004";
  const std::string home_id = "a5a5a5a5-0000-4000-8000-000000000005";
  ChildProcess flooder({QV_HOSTILE_GUEST, flooder_id, "Banjir"});
  ChildProcess home({QV_HOSTILE_GUEST, home_id, "Rumah", "127.0.0.5"});
  std::vector<std::string> flooder_seen, home_seen;
  admit(hub, flooder, flooder_id, flooder_seen);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  admit(hub, home, home_id, home_seen);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  ASSERT_TRUE(home.write_line("quiet"));
  NetPeer player = NetPeer::start(false);
  player.join(hub, "Pemain");
  ASSERT_FALSE(testing::Test::HasFatalFailure());

  const std::string floods =
      "Koneksi P2P dengan seorang pemain ditutup: ia mengirim data jauh melebihi batas "
      "permainan (membanjiri room).";
  auto has_status = [&](const std::string& text) {
    auto s = hub.all<ev::Status>();
    return std::any_of(s.begin(), s.end(), [&](auto& e) { return e.text == text; });
  };
  // The hub and the honest player each send their state ten times a second.
  std::size_t hub_states = 0, player_states = 0;
  auto play = [&] {
    hub.send(cmd::Broadcast{JsonValue{{"type", "player_state"},
                                      {"player", JsonValue{{"id", hub.id()}, {"name", "Host"}}}}});
    ++hub_states;
    player.send(cmd::Broadcast{JsonValue{
        {"type", "player_state"}, {"player", JsonValue{{"id", player.id()}, {"name", "Pemain"}}}}});
    ++player_states;
    hub.wait_until([] { return false; }, 100ms);
  };
  for (int i = 0; i < 10; ++i) play();

  ASSERT_TRUE(flooder.write_line("flood 5 1700 4000"));
  const auto start = Clock::now();
  std::optional<std::string> flooded;
  while (!flooded && Clock::now() - start < 60s) {
    play();
    while (auto line = flooder.next_line()) {
      if (line->starts_with("flooded ")) flooded = *line;
      flooder_seen.push_back(*line);
    }
  }
  ASSERT_TRUE(flooded.has_value()) << "the flood never ended";
  std::printf("%s; let go: %s after %.2f s\n", flooded->c_str(), has_status(floods) ? "yes" : "no",
              seconds_since(start));
  EXPECT_TRUE(has_status(floods)) << "the flooder stayed";
  EXPECT_TRUE(hub.wait_until([&] { return hub.lost_peer(flooder_id); }, 20s));
  const bool heard_lost =
      std::find(flooder_seen.begin(), flooder_seen.end(), "lost") != flooder_seen.end() ||
      await_prefixed(flooder, "lost", flooder_seen, 20s) == "lost";
  EXPECT_TRUE(heard_lost) << "its channel was not closed";
  // The room plays on.
  for (int i = 0; i < 10; ++i) play();

  // The player hears every state of the hub's, and the hub every one of the
  // player's, which the home line hears as well.
  auto states_heard = [&] {
    std::size_t n = 0;
    for (const auto& m : player.messages()) {
      const JsonValue* type = json_object_get(m, "type");
      n += type && json_as_str(*type) == std::optional<std::string_view>("player_state");
    }
    return n;
  };
  EXPECT_TRUE(player.wait_until([&] { return states_heard() == hub_states; }, 30s))
      << states_heard() << " of " << hub_states;
  long heard = 0, largest_lag = 0, states = 0;
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
    ASSERT_TRUE(home.write_line("stats"));
    std::istringstream line(await_prefixed(home, "stats ", home_seen, 20s).substr(6));
    line >> heard >> largest_lag >> states;
    if (states >= static_cast<long>(hub_states + player_states)) break;
    hub.wait_until([] { return false; }, 200ms);
  }
  std::printf("home line: %ld messages, %ld of %zu states, lag at most %ld ms\n", heard, states,
              hub_states + player_states, largest_lag);
  EXPECT_EQ(states, static_cast<long>(hub_states + player_states));
  EXPECT_LT((heard - states) * 4000, 256 * 1024) << "the flood passed on to it";
  EXPECT_FALSE(hub.lost_peer(home_id));
  EXPECT_FALSE(hub.lost_peer(player.id()));
  EXPECT_FALSE(player.lost_peer("host"));
  EXPECT_TRUE(std::find(home_seen.begin(), home_seen.end(), "lost") == home_seen.end());
  const std::string too_slow =
      "Koneksi P2P dengan seorang pemain ditutup: data untuknya menumpuk melebihi batas "
      "(jaringannya terlalu lambat).";
  EXPECT_FALSE(has_status(too_slow));

  for (ChildProcess* c : {&flooder, &home}) {
    ASSERT_TRUE(c->write_line("exit"));
    EXPECT_EQ(c->await_exit(EVENT_LIMIT), std::optional<int>(0));
  }
  player.close();
  hub.close();
  if (shaped) {
    EXPECT_EQ(std::system("tc qdisc del dev lo root"), 0);
  }
}

// A full room whose hub's uplink carries 2 Mbit/s, an ordinary home line's
// upload: six guests play honestly while the seventh sends chat lines just
// under the most it may. For 60 s none of the honest ones is let go, each
// hears at least 9 of every 10 of the hub's states, and the seventh stays
// too; at twice that, still within what it may send the hub itself, it is
// let go within seconds.
TEST(HostileGuest, AGuestWithinItsAllowanceCostsNoOneTheirPlaceOnANarrowUplink) {
  if (std::getenv("QV_NET_ISOLATED") == nullptr) GTEST_SKIP() << "no namespace of its own";
  const auto share = test::allowance(6);
  const auto pace = test::top_of_allowance(share);
  const test::FloodPace overrun{static_cast<long>(2 * share.messages_per_second), pace.size, 0};
  // Past its share of what the hub sends on, not past what it may send.
  ASSERT_LT(overrun.rate, GUEST_SEND_BUDGET.messages_per_second);
  ASSERT_LT(static_cast<double>(overrun.rate * overrun.size), GUEST_SEND_BUDGET.bytes_per_second);
  auto room = test::run_narrow_uplink_room(QV_HOSTILE_GUEST, "2mbit", 60s, pace, overrun);
  ASSERT_TRUE(room) << room.error();
  std::printf("%ld lines of %zu bytes sent, a burst of %ld then %ld a second; %ld hub states\n",
              room->flooded, pace.size, pace.burst, pace.rate, room->hub_states);
  for (const auto& h : room->honest)
    std::printf("  honest guest %s: %s, heard %ld states (%ld in play), lag at most %ld ms\n",
                h.id.c_str(), h.let_go ? "let go" : "stays", h.heard, h.heard_in_play,
                h.largest_lag_ms);
  std::printf("  let go as too slow: %ld; the seventh let go: %s, at %ld a second after %.2f s\n",
              room->too_slow, room->flooder_let_go ? "yes" : "no", overrun.rate,
              room->overrun_let_go_after.value_or(-1));
  for (const auto& s : room->other_statuses) std::printf("  hub status: %s\n", s.c_str());
  for (const auto& h : room->honest) {
    SCOPED_TRACE(h.id);
    EXPECT_FALSE(h.let_go);
    EXPECT_GE(h.heard_in_play * 10, room->hub_states * 9);
  }
  EXPECT_EQ(room->too_slow, 0);
  EXPECT_FALSE(room->flooder_let_go) << "it sent no more than it may, yet was let go";
  EXPECT_GT(room->flooded, pace.rate * 50);
  EXPECT_TRUE(room->overrun_let_go_after.has_value()) << "twice its allowance went on unchecked";
}

}  // namespace
}  // namespace qv
