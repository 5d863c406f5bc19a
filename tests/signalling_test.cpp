// The guest's offer and the hub's answer over stand-in connections: every
// step's failure text, what is left filed, and the gathering wait's clock.
#include "network/signalling.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "network/connection_code.hpp"
#include "network/network_options.hpp"
#include "network/room_connection.hpp"
#include "platform/runtime.hpp"
#include "support/fake_webrtc.hpp"
#include "support/runtime_events.hpp"
#include "support/signal_code.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeFactory;
using test::FakeLog;

struct Outcome {
  bool ok = false;
  std::string text;  // the code, or the error
};

struct OfferAndAnswer : ::testing::Test, test::RuntimeAndEvents {
  ChannelMap channels = channel_map_new();
  std::unique_ptr<FakeFactory> fake = std::make_unique<FakeFactory>();
  PeerConnectionMap peers;
  std::chrono::steady_clock::duration gather_timeout = 100ms;

  Outcome offer() {
    PeerSetup setup{*fake, channels, tx, gather_timeout};
    return rt_run_until_complete(*rt, [&]() -> asio::awaitable<Outcome> {
      auto r = co_await create_guest_offer(std::string(HOST_PEER_KEY), "guest-1", "Ani", 2, setup,
                                           peers);
      co_return r.ok() ? Outcome{true, r.value()} : Outcome{false, r.error()};
    }());
  }
  Outcome answer(const std::string& code) {
    PeerSetup setup{*fake, channels, tx, gather_timeout};
    return rt_run_until_complete(*rt, [&]() -> asio::awaitable<Outcome> {
      auto r = co_await accept_offer(code, "hub-1", setup, peers);
      co_return r.ok() ? Outcome{true, r.value()} : Outcome{false, r.error()};
    }());
  }
  std::size_t events() {
    std::size_t n = 0;
    while (std::holds_alternative<NetEvent>(rx->try_recv())) ++n;
    return n;
  }
};

struct StepCase {
  const char* what;
  std::function<void(FakeFactory&)> setup;
  std::string text;  // "" for success
  bool filed;
};

const std::string LONG_SDP(MAX_CODE_CHARS, 'x');

// Gathering that completes long after the fixture's 100 ms deadline: a
// thread held up on a loaded machine must not see both come due together,
// which the fired signal would win.
constexpr auto LONG_AFTER = 10s;

TEST_F(OfferAndAnswer, EachFailedStepOfTheGuestsOfferHasItsTextAndLeavesItsConnectionAsTold) {
  const std::vector<StepCase> cases = {
      {"no connection", [](auto& f) { f.fail_connection = "boom"; },
       "Gagal membuat koneksi WebRTC: boom", false},
      {"no channel", [](auto& f) { f.script.fail_channel = "boom"; },
       "Gagal membuat kanal P2P: boom", false},
      {"no offer", [](auto& f) { f.script.fail_offer = "boom"; },
       "Gagal membuat offer WebRTC: boom", false},
      {"offer not applied", [](auto& f) { f.script.fail_local = "boom"; },
       "Gagal menyiapkan offer WebRTC: boom", false},
      {"gathering never completes", [](auto& f) { f.script.gather_after.reset(); },
       "Waktu pengumpulan kandidat ICE habis.", false},
      {"gathering completes too late", [](auto& f) { f.script.gather_after = LONG_AFTER; },
       "Waktu pengumpulan kandidat ICE habis.", false},
      {"no local description", [](auto& f) { f.script.local_description_missing = true; },
       "Offer WebRTC lokal tidak tersedia.", false},
      {"code too long to write", [](auto& f) { f.script.sdp_extra = LONG_SDP; },
       "Kode koneksi yang dibuat melebihi batas ukuran.", true},
      {"signal closed instead of fired",
       [](auto& f) {
         f.script.gather_after.reset();
         f.prepare = [](test::FakeConnection& c) { c.gathered = RtcGatheringSignal{}; };
       },
       "", true},
      {"made", [](auto&) {}, "", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake = std::make_unique<FakeFactory>();
    peers.clear();
    c.setup(*fake);
    Outcome got = offer();
    EXPECT_EQ(got.ok, c.text.empty()) << got.text;
    if (!c.text.empty()) {
      EXPECT_EQ(got.text, c.text);
    }
    EXPECT_EQ(peers.contains("host"), c.filed);
    EXPECT_EQ(peers.size(), c.filed ? 1u : 0u);
    EXPECT_EQ(fake->configurations.size(), 1u);
    if (fake->made.empty()) continue;
    const FakeLog& log = *fake->made[0];
    EXPECT_FALSE(log.closed) << "a failed offer releases its connection, never closes it";
    EXPECT_EQ(log.released, !c.filed);
    if (log.channel) {
      EXPECT_TRUE(log.channel->onopen && log.channel->onmessage && log.channel->onclose)
          << "the channel keeps its handlers";
    }
  }
  EXPECT_EQ(events(), 0u) << "the offer itself reports nothing";
}

TEST_F(OfferAndAnswer, OfferCodeCarriesTheCommandsFieldsAndTheGatheredDescription) {
  Outcome got = offer();
  ASSERT_TRUE(got.ok) << got.text;
  auto code = decode_connection_code(got.text);
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code->version, 1);
  EXPECT_EQ(code->kind, "offer");
  EXPECT_EQ(code->peer_id, "guest-1");
  EXPECT_EQ(code->name, "Ani");
  EXPECT_EQ(code->map_id, 2);
  EXPECT_EQ(code->description.type, RTCSdpType::Offer);
  EXPECT_NE(code->description.sdp.find("a=candidate"), std::string::npos);
  ASSERT_EQ(fake->configurations.size(), 1u);
  ASSERT_EQ(fake->configurations[0].ice_servers.size(), 1u);
  EXPECT_EQ(fake->configurations[0].ice_servers[0].urls,
            std::vector<std::string>{std::string(STUN_SERVER_URL)});
  ASSERT_TRUE(fake->made[0]->channel);
  EXPECT_EQ(fake->made[0]->channel->label(), "quelvar-p2p") << "what the hub's peers look for";

  // The session already has its connection: nothing new is made.
  Outcome again = offer();
  EXPECT_EQ(again.text, "Peer tersebut sudah memiliki koneksi.");
  EXPECT_EQ(fake->made.size(), 1u);
}

// What every game session is made with, as the players' networks see it:
// written out here rather than taken from the code's own constants.
TEST(GameSessionSettings, OnePublicStunServerOnPort19302AndFifteenSecondsOfGathering) {
  const RTCConfiguration config = peer_configuration();
  ASSERT_EQ(config.ice_servers.size(), 1u);
  const RTCIceServer& stun = config.ice_servers[0];
  ASSERT_EQ(stun.urls.size(), 1u);
  EXPECT_TRUE(stun.urls[0].starts_with("stun:")) << stun.urls[0];
  EXPECT_TRUE(stun.urls[0].ends_with(":19302")) << stun.urls[0];
  EXPECT_EQ(NetworkOptions{}.gather_timeout, 15s);
  // The game's factory gathers on every interface and asks that server.
  EXPECT_TRUE(RtcFactoryOptions{}.local_addresses.empty());
  EXPECT_FALSE(RtcFactoryOptions{}.stun_url_override.has_value());
}

// The waits a game session's connections are made with, as the README
// promises them to players: the host keeps its side open 3 minutes after its
// answer, a guest gives up about 12 s after pasting the answer, a close waits
// at most 3 s and the program's end 4 s.
TEST(GameSessionSettings, TheWaitsPlayersArePromised) {
  FakeFactory factory;
  auto [tx, rx] = sync_queue_new<NetEvent>();
  const PeerSetup setup = session_peer_setup(factory, tx, NetworkOptions{});
  EXPECT_EQ(setup.gather_timeout, 15s);
  EXPECT_EQ(setup.answer_wait, 180s);
  EXPECT_EQ(setup.connect_limit, 12s);
  EXPECT_EQ(&setup.factory, &factory);
  // The game's connections, and those of the loopback tests, keep their
  // routers' mappings open as long as the host waits for the answer.
  EXPECT_EQ(rtc_ice_patience(RtcFactoryOptions{}), 180000ms);
  EXPECT_EQ(rtc_ice_patience(rtc_loopback_options()), 180000ms);
  RtcFactoryOptions shortened;
  shortened.ice_patience = 20s;
  EXPECT_EQ(rtc_ice_patience(shortened), 20000ms);
  EXPECT_EQ(RTC_CLOSE_LIMIT, 3000ms);
  EXPECT_EQ(RTC_EXIT_LIMIT, 4000ms);
}

// The wait starts once the offer is applied, and a signal that has fired
// wins over a deadline found passed at the same look.
TEST_F(OfferAndAnswer, GatheringWaitCountsFromTheAppliedOfferAndFavoursAFiredSignal) {
  struct Case {
    const char* what;
    std::function<void(test::FakeScript&)> setup;
    bool done;
  };
  const std::vector<Case> cases = {
      {"slow offer and slow apply, quick gathering",
       [](auto& s) {
         s.offer_delay = 150ms;
         s.local_delay = 150ms;
         s.gather_after = 40ms;
       },
       true},
      // Gathering comes due just before the deadline; the thread is held
      // until both have passed.
      {"gathered and timed out while the thread was held",
       [](auto& s) {
         s.gather_after = 90ms;
         s.stall_at = 10ms;
         s.stall_for = 200ms;
       },
       true},
      {"gathered after the deadline", [](auto& s) { s.gather_after = LONG_AFTER; }, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake = std::make_unique<FakeFactory>();
    peers.clear();
    c.setup(fake->script);
    const auto started = std::chrono::steady_clock::now();
    Outcome got = offer();
    EXPECT_EQ(got.ok, c.done) << got.text;
    if (!c.done) {
      EXPECT_EQ(got.text, "Waktu pengumpulan kandidat ICE habis.");
      EXPECT_LT(std::chrono::steady_clock::now() - started, LONG_AFTER)
          << "the deadline ends the wait";
    }
  }
}

TEST_F(OfferAndAnswer, EachFailedStepOfTheHubsAnswerHasItsTextAndOnlyAWrittenFailureStaysFiled) {
  const ManualSignalCode offer_code = test::signal_code("offer", "guest-1", "Ani", 3, "v=0\r\n");
  const std::string code = encode_connection_code(offer_code).value();
  const std::vector<StepCase> cases = {
      {"offer refused", [](auto& f) { f.script.fail_remote = "boom"; },
       "Offer P2P tidak dapat diterima: boom", false},
      {"no answer", [](auto& f) { f.script.fail_answer = "boom"; },
       "Gagal membuat answer WebRTC: boom", false},
      {"answer not applied", [](auto& f) { f.script.fail_local = "boom"; },
       "Gagal menyiapkan answer WebRTC: boom", false},
      {"gathering never completes", [](auto& f) { f.script.gather_after.reset(); },
       "Waktu pengumpulan kandidat ICE habis.", false},
      {"no local description", [](auto& f) { f.script.local_description_missing = true; },
       "Answer WebRTC lokal tidak tersedia.", false},
      {"code too long to write", [](auto& f) { f.script.sdp_extra = LONG_SDP; },
       "Kode koneksi yang dibuat melebihi batas ukuran.", true},
      {"answered", [](auto&) {}, "", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake = std::make_unique<FakeFactory>();
    peers.clear();
    (void)events();
    c.setup(*fake);
    Outcome got = answer(code);
    EXPECT_EQ(got.ok, c.text.empty()) << got.text;
    if (!c.text.empty()) {
      EXPECT_EQ(got.text, c.text);
    }
    EXPECT_EQ(peers.contains("guest-1"), c.filed);
    ASSERT_EQ(fake->made.size(), 1u);
    EXPECT_FALSE(fake->made[0]->closed);
    EXPECT_EQ(fake->made[0]->released, !c.filed);
    // MapSelected only with an answer code to follow it.
    EXPECT_EQ(events(), got.ok ? 1u : 0u);
  }
}

// Every game message is up to 4,096 bytes: a guest that claims to take less
// would hear nothing, so its offer is refused before it is applied. Zero
// means no limit; a missing line, the default of 64 KiB.
TEST_F(OfferAndAnswer, AnOfferThatTakesNoMessageAsLargeAsTheGamesIsRefused) {
  const std::string session = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  const std::string media = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  const std::string refused = "Offer P2P tidak dapat diterima: ";
  const std::string not_a_number = refused + "a=max-message-size bukan bilangan";
  auto below = [&](int n) {
    return refused + "a=max-message-size:" + std::to_string(n) +
           " di bawah 4096 byte, pesan permainan terbesar";
  };
  struct Case {
    const char* what;
    std::string lines;  // after the data section's first line
    std::string text;   // "" when answered
  };
  const std::vector<Case> cases = {
      {"no size given", "a=sctp-port:5000\r\n", ""},
      {"no limit", "a=max-message-size:0\r\n", ""},
      {"the game's largest message", "a=max-message-size:4096\r\n", ""},
      {"a browser's", "a=max-message-size:262144\r\n", ""},
      {"larger than 64 bits", "a=max-message-size:99999999999999999999999\r\n", ""},
      {"lines ended by LF alone", "a=max-message-size:65536\n", ""},
      {"one byte", "a=max-message-size:1\r\n", below(1)},
      {"one byte short", "a=max-message-size:4095\r\n", below(4095)},
      {"leading zeros", "a=max-message-size:0001\r\n", below(1)},
      {"at the end without a line break", "a=max-message-size:100", below(100)},
      {"LF alone", "a=max-message-size:7\n", below(7)},
      {"a second line that claims less", "a=max-message-size:65536\r\na=max-message-size:2\r\n",
       below(2)},
      {"digits and more", "a=max-message-size:1x\r\n", not_a_number},
      {"negative", "a=max-message-size:-1\r\n", not_a_number},
      {"white space before", "a=max-message-size: 1\r\n", not_a_number},
      {"empty", "a=max-message-size:\r\n", not_a_number},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake = std::make_unique<FakeFactory>();
    peers.clear();
    (void)events();
    const ManualSignalCode offer_code =
        test::signal_code("offer", "guest-1", "Ani", 0, session + media + c.lines);
    Outcome got = answer(encode_connection_code(offer_code).value());
    EXPECT_EQ(got.ok, c.text.empty()) << got.text;
    if (!c.text.empty()) {
      EXPECT_EQ(got.text, c.text);
    }
    EXPECT_EQ(peers.contains("guest-1"), c.text.empty());
    ASSERT_EQ(fake->made.size(), 1u);
    EXPECT_EQ(fake->made[0]->remote_descriptions, c.text.empty() ? 1u : 0u)
        << "a refused offer is never applied";
  }
}

}  // namespace
}  // namespace qv
