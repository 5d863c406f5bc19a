// The WebRTC layer on loopback: two peer connections in this process, ICE
// pinned to 127.0.0.1 and no reachable STUN server.
#include "platform/webrtc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/event_limit.hpp"
#include "support/process_stats.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Connections configured with one STUN server.
RTCConfiguration with_stun(std::string url) {
  RTCConfiguration config;
  config.ice_servers.push_back(RTCIceServer{{std::move(url)}});
  return config;
}

class Webrtc : public ::testing::Test {
 protected:
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::shared_ptr<RtcFactory> factory = rtc_factory_new(rtc_loopback_options());

  // Runs the network thread's share until `done` holds or the limit passes.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = test::EVENT_LIMIT) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io.run_one_for(5ms);
    }
    return true;
  }

  template <class T>
  T run(asio::awaitable<T> task, std::chrono::milliseconds limit = test::EVENT_LIMIT) {
    std::optional<T> result;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
      if (e) std::rethrow_exception(e);
      result.emplace(std::move(value));
    });
    if (!pump_until([&] { return result.has_value(); }, limit)) {
      ADD_FAILURE() << "task did not finish";
      throw std::runtime_error("task did not finish");
    }
    return std::move(*result);
  }

  std::shared_ptr<RTCPeerConnection> make_connection(RTCConfiguration config = {},
                                                     RtcFactory* from = nullptr) {
    auto pc = run((from ? *from : *factory).new_peer_connection(std::move(config), io));
    if (!pc) {
      ADD_FAILURE() << pc.error();
      throw std::runtime_error("no connection");
    }
    return pc.value();
  }

  RTCSessionDescription gathered(RTCPeerConnection& pc, RTCSessionDescription made) {
    auto signal = pc.gathering_complete_signal();
    auto set = run(pc.set_local_description(made));
    EXPECT_TRUE(set.ok()) << (set ? "" : set.error());
    run([](RtcGatheringSignal s) -> asio::awaitable<int> {
      co_await s.wait();
      co_return 0;
    }(signal));
    auto local = pc.local_description();
    EXPECT_TRUE(local.has_value());
    return local.value_or(RTCSessionDescription{});
  }
};

// What a channel's handlers saw, in order.
struct Log {
  std::vector<std::string> entries;
  int opens = 0;
  int closes = 0;
  bool handlers_set = false;  // record() has set all three
  int early_opens = 0;        // opens that ran before that
  bool saw(std::string_view what) const {
    for (auto& e : entries)
      if (e == what) return true;
    return false;
  }
};

// Sets the handlers one after another, as the game's channel handlers do.
void record(RTCDataChannel& channel, Log& log) {
  log.handlers_set = false;
  channel.set_onopen([&log] {
    ++log.opens;
    if (!log.handlers_set) ++log.early_opens;
    log.entries.push_back("open");
  });
  channel.set_onmessage([&log](RtcMessage m) -> asio::awaitable<void> {
    log.entries.push_back((m.binary ? "bin:" : "text:") + m.data);
    co_return;
  });
  channel.set_onclose([&log] {
    ++log.closes;
    log.entries.push_back("close");
  });
  log.handlers_set = true;
}

// A guest that offers a channel and a hub that answers, as the game uses them.
class WebrtcPair : public Webrtc {
 protected:
  std::shared_ptr<RTCPeerConnection> guest, hub;
  std::shared_ptr<RTCDataChannel> guest_channel, hub_channel;
  Log guest_log, hub_log;
  bool hub_handlers_at_once = true;
  std::shared_ptr<RtcFactory> hub_factory;  // the fixture's own when unset

  void SetUp() override { connect(); }

  void connect() {
    guest_log = {};
    hub_log = {};
    guest = make_connection();
    hub = make_connection({}, hub_factory.get());
    hub->set_ondatachannel([this](std::shared_ptr<RTCDataChannel> c) {
      hub_channel = c;
      if (hub_handlers_at_once) record(*c, hub_log);
    });
    auto made = guest->create_data_channel("quelvar-p2p");
    ASSERT_TRUE(made.ok()) << made.error();
    guest_channel = made.value();
    record(*guest_channel, guest_log);

    auto offer = run(guest->create_offer());
    ASSERT_TRUE(offer.ok()) << offer.error();
    EXPECT_EQ(offer->type, RTCSdpType::Offer);
    auto offer_sdp = gathered(*guest, offer.value());
    EXPECT_NE(offer_sdp.sdp.find("a=candidate"), std::string::npos) << offer_sdp.sdp;

    auto remote = run(hub->set_remote_description(offer_sdp));
    ASSERT_TRUE(remote.ok()) << remote.error();
    auto answer = run(hub->create_answer());
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->type, RTCSdpType::Answer);
    auto answer_sdp = gathered(*hub, answer.value());
    auto applied = run(guest->set_remote_description(answer_sdp));
    ASSERT_TRUE(applied.ok()) << applied.error();

    ASSERT_TRUE(pump_until([&] {
      return guest_log.opens == 1 &&
             (hub_handlers_at_once ? hub_log.opens == 1
                                   : hub_channel && guest_channel->send_text("early").ok());
    })) << "guest opens "
        << guest_log.opens << ", hub opens " << hub_log.opens;
  }
};

TEST_F(WebrtcPair, ChannelOpensOnBothEndsOnceAndCarriesMessagesInOrder) {
  EXPECT_EQ(hub_channel->label(), "quelvar-p2p");
  EXPECT_EQ(guest_channel->ready_state(), RTCDataChannelState::Open);
  EXPECT_EQ(hub_channel->ready_state(), RTCDataChannelState::Open);

  std::vector<std::string> from_guest, from_hub;
  for (int i = 0; i < 20; ++i) {
    auto text = "g" + std::to_string(i);
    ASSERT_TRUE(i % 3 ? guest_channel->send_text(text).ok()
                      : guest_channel->send_binary(text).ok());
    from_guest.push_back((i % 3 ? "text:" : "bin:") + text);
    auto back = "h" + std::to_string(i);
    ASSERT_TRUE(i % 2 ? hub_channel->send_text(back).ok() : hub_channel->send_binary(back).ok());
    from_hub.push_back((i % 2 ? "text:" : "bin:") + back);
  }
  // Binary payloads are bytes, NULs included; text may be any UTF-8.
  std::string bytes("\0\x01\xff{}", 5);
  ASSERT_TRUE(guest_channel->send_binary(bytes).ok());
  from_guest.push_back("bin:" + bytes);
  ASSERT_TRUE(hub_channel->send_text("{\"chat\":\"halo dunia ✓\"}").ok());
  from_hub.push_back("text:{\"chat\":\"halo dunia ✓\"}");

  ASSERT_TRUE(pump_until([&] {
    return hub_log.entries.size() == from_guest.size() + 1 &&
           guest_log.entries.size() == from_hub.size() + 1;
  }));
  from_guest.insert(from_guest.begin(), "open");
  from_hub.insert(from_hub.begin(), "open");
  EXPECT_EQ(hub_log.entries, from_guest);
  EXPECT_EQ(guest_log.entries, from_hub);
}

TEST_F(WebrtcPair, NextMessageWaitsForTheHandlersTask) {
  int running = 0, most = 0;
  std::vector<std::string> seen;
  hub_channel->set_onmessage([&](RtcMessage m) -> asio::awaitable<void> {
    ++running;
    most = std::max(most, running);
    asio::steady_timer t(co_await asio::this_coro::executor, 15ms);
    co_await t.async_wait(asio::use_awaitable);
    seen.push_back(m.data);
    --running;
  });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(guest_channel->send_text(std::to_string(i)).ok());
  ASSERT_TRUE(pump_until([&] { return seen.size() == 5; }));
  EXPECT_EQ(most, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

// The hub's path: its channel arrives open, inside ondatachannel on the
// io_context, and gets its handlers there.
TEST_F(WebrtcPair, ArrivingOpenChannelRunsItsOpenHandlerOnceAfterAllHandlersAreSet) {
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(hub_log.opens, 1);
  EXPECT_EQ(hub_log.early_opens, 0) << "ran inside set_onopen";
  ASSERT_TRUE(guest_channel->send_text("first").ok());
  ASSERT_TRUE(pump_until([&] { return hub_log.saw("text:first"); }));
  guest_channel->close();
  ASSERT_TRUE(pump_until([&] { return hub_log.closes == 1; }));
  EXPECT_EQ(hub_log.entries, (std::vector<std::string>{"open", "text:first", "close"}));
}

// The hub's case: the channel arrived open and its handlers come later.
class WebrtcLateHandlers : public WebrtcPair {
 protected:
  WebrtcLateHandlers() { hub_handlers_at_once = false; }
};

TEST_F(WebrtcLateHandlers, OpenHandlerSetOnAnOpenChannelRunsOnceAfterTheCurrentWork) {
  pump_until([] { return false; }, 50ms);  // its own open has long passed
  ASSERT_EQ(hub_channel->ready_state(), RTCDataChannelState::Open);
  int opens = 0;
  std::optional<int> opens_when_set;
  std::vector<std::string> order;
  // From a handler on the io_context, where the game sets it.
  asio::post(io, [&] {
    hub_channel->set_onopen([&] {
      ++opens;
      order.push_back("open");
    });
    hub_channel->set_onmessage([&](RtcMessage m) -> asio::awaitable<void> {
      order.push_back(m.data);
      co_return;
    });
    opens_when_set = opens;
  });
  ASSERT_TRUE(pump_until([&] { return opens_when_set.has_value(); }));
  EXPECT_EQ(*opens_when_set, 0) << "ran inside set_onopen";
  ASSERT_TRUE(guest_channel->send_text("after").ok());
  ASSERT_TRUE(pump_until([&] { return opens == 1 && order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"open", "after"}));
  // It ran: setting it again, or more time passing, adds nothing.
  hub_channel->set_onopen([&] { ++opens; });
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(opens, 1);
}

TEST_F(WebrtcPair, ChannelCloseReachesTheFarSideAndSendsThenFail) {
  guest_channel->close();
  ASSERT_TRUE(pump_until([&] { return hub_log.closes == 1 && guest_log.closes == 1; }));
  EXPECT_EQ(hub_channel->ready_state(), RTCDataChannelState::Closed);
  EXPECT_EQ(guest_channel->ready_state(), RTCDataChannelState::Closed);
  for (auto* channel : {guest_channel.get(), hub_channel.get()}) {
    auto sent = channel->send_text("{}");
    ASSERT_FALSE(sent.ok());
    EXPECT_NE(sent.error().find("not open"), std::string::npos);
    EXPECT_FALSE(channel->send_binary("x").ok());
  }
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(hub_log.closes, 1);
  EXPECT_EQ(guest_log.entries.back(), "close");
}

TEST_F(WebrtcPair, ConnectionCloseClosesTheChannelsOnBothSides) {
  ASSERT_TRUE(run(hub->close()).ok());
  ASSERT_TRUE(pump_until([&] { return hub_log.closes == 1 && guest_log.closes == 1; }));
  EXPECT_EQ(hub->connection_state(), RTCPeerConnectionState::Closed);
  // A closed connection refuses further work with an error, not a crash.
  EXPECT_FALSE(run(hub->create_offer()).ok());
  EXPECT_FALSE(hub->create_data_channel("x").ok());
  EXPECT_TRUE(hub->gathering_complete_signal().fired());
  EXPECT_TRUE(run(hub->close()).ok());
}

TEST_F(WebrtcPair, ReleasedConnectionStillSaysGoodbye) {
  hub_channel.reset();
  hub.reset();
  ASSERT_TRUE(pump_until([&] { return guest_log.closes == 1 && hub_log.closes == 1; }));
}

// Every connection runs GStreamer threads; released ones must take theirs
// along (a bus that keeps its messages, for one, keeps a thread per
// connection).
TEST_F(WebrtcPair, ReleasedConnectionsLeaveNoThreadsBehind) {
  auto release = [&] {
    guest_channel.reset();
    hub_channel.reset();
    guest.reset();
    hub.reset();
    pump_until([] { return false; }, 50ms);
  };
  release();
  const int base = test::thread_count();
  for (int round = 0; round < 3; ++round) {
    connect();
    ASSERT_FALSE(HasFatalFailure());
    release();
  }
  // A leaked connection keeps about nine threads; GLib's pools may keep an
  // idle one or two for a while, so allow that much. The others wind down
  // on threads of their own, slowly on a loaded machine.
  pump_until([&] { return test::thread_count() <= base + 2; });
  EXPECT_LE(test::thread_count(), base + 2);
}

// What a busy machine does to a close: the threads that send lag behind.
// Here every reset the hub sends or answers takes 300 ms to leave.
RtcFactoryOptions slow_resets() {
  auto o = rtc_loopback_options();
  o.reset_delay = 300ms;
  return o;
}

class WebrtcSlowHub : public WebrtcPair {
 protected:
  WebrtcSlowHub() { hub_factory = rtc_factory_new(slow_resets()); }
};

// The guest's channel closes as the hub's reset arrives; a close that gave
// up before that had torn the reset down with the transport.
TEST_F(WebrtcSlowHub, CloseReturnsOnceTheFarSideHasClosedToo) {
  ASSERT_TRUE(run(hub->close()).ok());
  EXPECT_EQ(guest_channel->ready_state(), RTCDataChannelState::Closed);
  ASSERT_TRUE(pump_until([&] { return guest_log.closes == 1 && hub_log.closes == 1; }));
}

TEST_F(WebrtcSlowHub, ReleasedConnectionSaysGoodbyeBeforeItGoes) {
  hub_channel.reset();
  hub.reset();
  EXPECT_EQ(guest_channel->ready_state(), RTCDataChannelState::Closed);
  ASSERT_TRUE(pump_until([&] { return guest_log.closes == 1; }));
}

// A far side that answers no reset for longer than a close waits: a channel
// we closed counts as closed after RTC_CLOSE_LIMIT all the same, rather than
// "closing" (and holding its threads) until the connection ends.
class WebrtcSilentHub : public WebrtcPair {
 protected:
  WebrtcSilentHub() {
    auto o = rtc_loopback_options();
    o.reset_delay = RTC_CLOSE_LIMIT + 12s;
    hub_factory = rtc_factory_new(o);
  }
};

TEST_F(WebrtcSilentHub, AChannelWeClosedStopsWaitingForTheFarSidesReset) {
  const auto start = std::chrono::steady_clock::now();
  guest_channel->close();
  EXPECT_EQ(guest_channel->ready_state(), RTCDataChannelState::Closing);
  ASSERT_TRUE(pump_until([&] { return guest_log.closes == 1; }, RTC_CLOSE_LIMIT + 8s))
      << "still " << rtc_state_word(guest_channel->ready_state());
  EXPECT_GE(std::chrono::steady_clock::now() - start, RTC_CLOSE_LIMIT);
  EXPECT_EQ(guest_channel->ready_state(), RTCDataChannelState::Closed);
}

// The program's end waits for connections that carried a channel, and only
// for as long as they are up.
class WebrtcProgramEnd : public WebrtcPair {
 protected:
  bool quiet_before = false;
  void SetUp() override {
    quiet_before = rtc_wait_for_closes(10s);  // other tests' sessions have gone
    connect();
  }
};

TEST_F(WebrtcProgramEnd, WaitsWhileAConnectionIsUpAndEndsOnceAllAreDown) {
  ASSERT_TRUE(quiet_before);
  EXPECT_FALSE(rtc_wait_for_closes(0ms));
  ASSERT_TRUE(run(hub->close()).ok());
  EXPECT_FALSE(rtc_wait_for_closes(0ms)) << "the guest's connection is still up";
  guest_channel.reset();
  guest.reset();
  EXPECT_TRUE(rtc_wait_for_closes(0ms));
}

TEST_F(Webrtc, SendingBeforeTheChannelOpensIsAnError) {
  auto pc = make_connection();
  auto channel = pc->create_data_channel("quelvar-p2p");
  ASSERT_TRUE(channel.ok());
  EXPECT_EQ(channel.value()->ready_state(), RTCDataChannelState::Connecting);
  auto sent = channel.value()->send_text("{}");
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "the data channel is not open (connecting)");
}

TEST_F(Webrtc, UnusableDescriptionsGiveErrorTexts) {
  struct Case {
    const char* what;
    RTCSessionDescription description;
    const char* says = "";  // part of the error text
  };
  const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  // webrtcbin takes these, makes no ICE stream and never ends gathering.
  const char* no_channel = "no data channel";
  const Case cases[] = {
      {"empty", {RTCSdpType::Offer, ""}},
      {"no type", {RTCSdpType::Unspecified, "v=0\r\n"}},
      {"not sdp", {RTCSdpType::Offer, "hello"}},
      {"nul inside", {RTCSdpType::Offer, std::string("v=0\r\n\0x", 7)}},
      {"answer without offer", {RTCSdpType::Answer, head}},
      {"v=0 alone", {RTCSdpType::Offer, "v=0"}, no_channel},
      {"no section", {RTCSdpType::Offer, head}, no_channel},
      {"a text section",
       {RTCSdpType::Offer, head + "m=text 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"},
       no_channel},
      {"RTP only",
       {RTCSdpType::Offer,
        head + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n"},
       no_channel},
      {"a refused data channel section",
       {RTCSdpType::Offer, head + "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"},
       no_channel},
      {"lines that are no SDP", {RTCSdpType::Offer, "v=0\r\nm=\r\nzz\r\n"}},
  };
  for (const auto& c : cases) {
    auto pc = make_connection();
    auto applied = run(pc->set_remote_description(c.description));
    EXPECT_FALSE(applied.ok()) << c.what;
    if (!applied.ok()) {
      EXPECT_NE(applied.error().find(c.says), std::string::npos)
          << c.what << ": " << applied.error();
      EXPECT_FALSE(applied.error().empty()) << c.what;
    }
    auto local = run(pc->set_local_description(c.description));
    EXPECT_FALSE(local.ok()) << c.what;
  }
  // An answer asked for without a remote offer.
  auto pc = make_connection();
  auto answer = run(pc->create_answer());
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().empty());
}

TEST_F(Webrtc, IceServerUrlsAreReadOrRefused) {
  struct Case {
    const char* url;
    bool readable;
  };
  const Case cases[] = {
      {"stun:127.0.0.1:9", true}, {"stun:localhost:9", true}, {"stun://127.0.0.1:9", true},
      {"stun:[::1]:9", true},     {"stun:127.0.0.1", true},   {"turn:127.0.0.1:9", false},
      {"stun:", false},           {"stun:host:", false},      {"stun:host:99999", false},
      {"stun:host:12ab", false},  {"127.0.0.1:9", false},     {"stun:ho st:9", false},
  };
  RtcFactoryOptions pinned;
  pinned.local_addresses = {"127.0.0.1"};
  auto configured = rtc_factory_new(pinned);
  for (const auto& c : cases) {
    auto pc = run(configured->new_peer_connection(with_stun(c.url), io));
    EXPECT_EQ(pc.ok(), c.readable) << c.url;
    if (!pc.ok()) {
      EXPECT_NE(pc.error().find(c.url), std::string::npos);
    }
  }
  // An override does not make an unreadable configured URL readable.
  auto pc = run(factory->new_peer_connection(with_stun("stun:"), io));
  EXPECT_FALSE(pc.ok());
}

// A UDP port on loopback that counts the STUN binding requests reaching it
// and never answers.
struct SilentStun {
  asio::ip::udp::socket socket;
  std::array<unsigned char, 1500> buffer{};
  asio::ip::udp::endpoint from;
  int requests = 0;
  explicit SilentStun(asio::io_context& io)
      : socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    receive();
  }
  void receive() {
    socket.async_receive_from(asio::buffer(buffer), from, [this](std::error_code ec, size_t n) {
      if (ec) return;
      // A binding request (libnice asks in the classic form, without the
      // magic cookie).
      if (n >= 20 && buffer[0] == 0x00 && buffer[1] == 0x01) ++requests;
      receive();
    });
  }
  unsigned short port() const { return socket.local_endpoint().port(); }
};

TEST_F(Webrtc, StunServerNamedTheW3cWayIsAskedAndSilenceCostsLittle) {
  SilentStun stun(io);
  RtcFactoryOptions pinned;
  pinned.local_addresses = {"127.0.0.1"};
  auto configured = rtc_factory_new(pinned);
  auto url = "stun:localhost:" + std::to_string(stun.port());
  auto pc = make_connection(with_stun(url), configured.get());
  auto channel = pc->create_data_channel("quelvar-p2p");
  ASSERT_TRUE(channel.ok());
  auto offer = run(pc->create_offer());
  ASSERT_TRUE(offer.ok());
  auto start = std::chrono::steady_clock::now();
  auto sdp = gathered(*pc, offer.value());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(stun.requests, 1);
  EXPECT_LT(took, 3s);
  EXPECT_NE(sdp.sdp.find("a=candidate"), std::string::npos);
}

TEST_F(Webrtc, UnresolvableStunHostMeansGatheringWithoutStun) {
  if (!std::getenv("QV_NET_ISOLATED"))
    GTEST_SKIP() << "would ask a DNS server; runs inside tests/net/run_isolated.sh";
  RtcFactoryOptions pinned;
  pinned.local_addresses = {"127.0.0.1"};
  auto configured = rtc_factory_new(pinned);
  auto pc = make_connection(with_stun("stun:stun.quelvar.invalid:19302"), configured.get());
  ASSERT_TRUE(pc->create_data_channel("quelvar-p2p").ok());
  auto offer = run(pc->create_offer());
  ASSERT_TRUE(offer.ok());
  auto start = std::chrono::steady_clock::now();
  auto sdp = gathered(*pc, offer.value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_NE(sdp.sdp.find("a=candidate"), std::string::npos);
}

TEST_F(Webrtc, GatheringSignalFiresOnceCompleteAndWhenTheConnectionGoes) {
  auto pc = make_connection();
  ASSERT_TRUE(pc->create_data_channel("quelvar-p2p").ok());
  auto offer = run(pc->create_offer());
  ASSERT_TRUE(offer.ok());
  auto before = pc->gathering_complete_signal();
  EXPECT_FALSE(before.fired());
  gathered(*pc, offer.value());
  EXPECT_TRUE(before.fired());
  EXPECT_EQ(pc->ice_gathering_state(), RTCIceGatheringState::Complete);
  EXPECT_TRUE(pc->gathering_complete_signal().fired()) << "taken after completion";

  auto other = make_connection();
  auto pending = other->gathering_complete_signal();
  bool woke = false;
  asio::co_spawn(
      io,
      [](RtcGatheringSignal s, bool& woke) -> asio::awaitable<void> {
        co_await s.wait();
        woke = true;
      }(pending, woke),
      asio::detached);
  pump_until([] { return false; }, 20ms);
  EXPECT_FALSE(woke);
  other.reset();
  EXPECT_TRUE(pump_until([&] { return woke; }, 1s));
}

// ---- an independent peer ------------------------------------------------------

// aiortc in a child process: descriptions and its reports as JSON lines.
class AiortcPeer {
 public:
  static bool available() {
    return std::system("/usr/bin/python3 -c 'import aiortc' >/dev/null 2>&1") == 0;
  }

  explicit AiortcPeer(const char* mode)
      : child_({"/usr/bin/python3",
                (std::filesystem::path(__FILE__).parent_path() / "aiortc_peer.py").string(),
                mode}) {}

  void kill_now() { child_.kill_now(); }
  void send(const RTCSessionDescription& d) {
    nlohmann::json j = {{"type", d.type == RTCSdpType::Offer ? "offer" : "answer"}, {"sdp", d.sdp}};
    ASSERT_TRUE(child_.write_line(j.dump()));
  }
  std::optional<nlohmann::json> next() {
    auto line = child_.next_line();
    if (!line) return std::nullopt;
    return nlohmann::json::parse(*line, nullptr, false);
  }

 private:
  test::ChildProcess child_;
};

class WebrtcInterop : public Webrtc {
 protected:
  void SetUp() override {
    if (!AiortcPeer::available()) GTEST_SKIP() << "python3-aiortc is not installed";
  }
  // aiortc offers, we answer, a message each way, then we close.
  void answer_then_close(RtcFactory* from);
  // We offer with one channel, aiortc answers, and the channel opens.
  struct Offered {
    AiortcPeer peer{"answer"};
    Log log;
    std::shared_ptr<RTCPeerConnection> pc;
    std::shared_ptr<RTCDataChannel> channel;
  };
  void offer_to(Offered& out) {
    out.pc = make_connection();
    auto channel = out.pc->create_data_channel("quelvar-p2p");
    ASSERT_TRUE(channel.ok());
    out.channel = channel.value();
    record(*out.channel, out.log);
    auto offer = run(out.pc->create_offer());
    ASSERT_TRUE(offer.ok());
    out.peer.send(gathered(*out.pc, offer.value()));
    auto answer = expect_line(out.peer);
    ASSERT_EQ(answer.value("type", ""), "answer") << answer.dump();
    auto applied =
        run(out.pc->set_remote_description({RTCSdpType::Answer, answer.value("sdp", "")}));
    ASSERT_TRUE(applied.ok()) << applied.error();
    ASSERT_TRUE(pump_until([&] { return out.log.opens == 1; }));
  }
  // The peer's next report, pumping our side meanwhile.
  nlohmann::json expect_line(AiortcPeer& peer, std::chrono::milliseconds limit = 40s) {
    // Generous: Python and aiortc start slowly on a busy machine.

    std::optional<nlohmann::json> got;
    if (!pump_until([&] { return (got = peer.next()).has_value(); }, limit)) {
      ADD_FAILURE() << "aiortc said nothing";
      return {};
    }
    return *got;
  }
};

TEST_F(WebrtcInterop, AiortcAnswersOurOffer) {
  Offered o;
  ASSERT_NO_FATAL_FAILURE(offer_to(o));
  auto& [peer, log, pc, channel] = o;
  EXPECT_EQ(expect_line(peer)["label"], "quelvar-p2p");

  ASSERT_TRUE(channel->send_text("{\"t\":1}").ok());
  ASSERT_TRUE(channel->send_binary(std::string("\x00\x7f\xff", 3)).ok());
  EXPECT_EQ(expect_line(peer)["data"], "{\"t\":1}");
  EXPECT_EQ(expect_line(peer)["hex"], "007fff");
  ASSERT_TRUE(pump_until([&] { return log.entries.size() == 3; }));
  EXPECT_EQ(log.entries[1], "text:echo:{\"t\":1}");
  EXPECT_EQ(log.entries[2], "bin:" + std::string("\x00\x7f\xff", 3));

  channel->close();
  EXPECT_EQ(expect_line(peer)["event"], "close");
  ASSERT_TRUE(pump_until([&] { return log.closes == 1; }));
}

// aiortc's channel closes only once our answer to its own reset reaches it,
// and that answer is the last thing our close sends.
void WebrtcInterop::answer_then_close(RtcFactory* from) {
  AiortcPeer peer("offer");
  auto offer = expect_line(peer);
  ASSERT_EQ(offer.value("type", ""), "offer") << offer.dump();
  auto pc = make_connection({}, from);
  std::shared_ptr<RTCDataChannel> channel;
  Log log;
  pc->set_ondatachannel([&](std::shared_ptr<RTCDataChannel> c) {
    channel = c;
    record(*c, log);
  });
  ASSERT_TRUE(run(pc->set_remote_description({RTCSdpType::Offer, offer.value("sdp", "")})).ok());
  auto answer = run(pc->create_answer());
  ASSERT_TRUE(answer.ok()) << answer.error();
  peer.send(gathered(*pc, answer.value()));
  ASSERT_TRUE(pump_until([&] { return log.entries.size() >= 2; }));
  EXPECT_EQ(log.opens, 1);
  EXPECT_EQ(log.entries[0], "open");
  EXPECT_EQ(log.entries[1], "text:hello");
  EXPECT_EQ(channel->label(), "quelvar-p2p");
  ASSERT_TRUE(channel->send_text("halo").ok());
  ASSERT_TRUE(pump_until([&] { return log.entries.size() == 3; }));
  EXPECT_EQ(log.entries[2], "text:echo:halo");
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(pc->close()).ok());
  for (;;) {
    auto line = expect_line(peer);
    ASSERT_FALSE(line.is_null()) << "aiortc never heard our close";
    if (line["event"] == "close") break;
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("aiortc heard our close after %lld ms\n", static_cast<long long>(took.count()));
}

TEST_F(WebrtcInterop, WeAnswerAiortcsOffer) { answer_then_close(nullptr); }

// As on a machine whose send threads lag: our answer to aiortc's reset is
// still on its way when our channel already says closed.
TEST_F(WebrtcInterop, AiortcHearsOurCloseWhenOurResetsLeaveLate) {
  auto slow = rtc_factory_new(slow_resets());
  answer_then_close(slow.get());
}

// A peer that is killed never says goodbye: the dead transport must still
// close the channel, within the 30 seconds browsers allow for consent.
TEST_F(WebrtcInterop, VanishedPeerClosesTheChannel) {
  Offered o;
  ASSERT_NO_FATAL_FAILURE(offer_to(o));
  auto& [peer, log, pc, channel] = o;
  peer.kill_now();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return log.closes == 1; }, 35s));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("vanished peer seen after %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_LT(took, 30s);
  EXPECT_EQ(channel->ready_state(), RTCDataChannelState::Closed);
  EXPECT_FALSE(channel->send_text("{}").ok());
}

// A far side that never answers our reset holds a close up no longer than
// the limit.
TEST_F(WebrtcInterop, CloseToAVanishedPeerEndsAtTheLimit) {
  Offered o;
  ASSERT_NO_FATAL_FAILURE(offer_to(o));
  o.peer.kill_now();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(o.pc->close(), RTC_CLOSE_LIMIT + 10s).ok());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, RTC_CLOSE_LIMIT + 2s);
  // The limit the close actually waits for: 3 s, a lost reset's retransmission.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(o.pc->connection_state(), RTCPeerConnectionState::Closed);
}

}  // namespace
}  // namespace qv
