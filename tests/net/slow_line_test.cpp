// A host leaves while a guest's line is slow or dark. The guest sits on a
// loopback address of its own, so that the test's namespace can shape or
// darken its line alone (tc and nft on lo; run_isolated.sh gives every test
// a namespace of its own, and nothing here runs outside one).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/net_session.hpp"
#include "platform/webrtc.hpp"
#include "support/net_peer.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::NetPeer;

constexpr const char* GUEST_ADDRESS = "127.0.0.6";

bool run_all(const std::vector<std::string>& steps) {
  for (const auto& step : steps)
    if (std::system((step + " >/dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << "failed: " << step;
      return false;
    }
  return true;
}

// Traffic towards the guest leaves at `rate` (a tc rate, "2mbit"), with a
// queue long enough that nothing is dropped: the line is slow, not lossy.
class SlowLine {
 public:
  explicit SlowLine(const std::string& rate)
      : up_(run_all({
            "tc qdisc add dev lo root handle 1: htb default 10",
            "tc class add dev lo parent 1: classid 1:10 htb rate 40gbit quantum 60000",
            "tc class add dev lo parent 1: classid 1:20 htb rate " + rate + " ceil " + rate,
            "tc qdisc add dev lo parent 1:20 pfifo limit 10000",
            std::string("tc filter add dev lo parent 1: protocol ip u32 match ip dst ") +
                GUEST_ADDRESS + "/32 flowid 1:20",
        })) {}
  ~SlowLine() { EXPECT_EQ(std::system("tc qdisc del dev lo root"), 0); }
  bool up() const { return up_; }

 private:
  bool up_;
};

// Nothing reaches the guest's address or leaves it until this goes.
class DarkLine {
 public:
  DarkLine()
      : up_(run_all({
            "nft add table ip qv_dark",
            "nft add chain ip qv_dark out '{ type filter hook output priority 0; }'",
            std::string("nft add rule ip qv_dark out ip daddr ") + GUEST_ADDRESS + " counter drop",
            std::string("nft add rule ip qv_dark out ip saddr ") + GUEST_ADDRESS + " counter drop",
        })) {}
  ~DarkLine() { lift(); }
  bool up() const { return up_; }
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    EXPECT_EQ(std::system("nft delete table ip qv_dark"), 0);
  }

 private:
  bool up_;
  bool lifted_ = false;
};

NetPeer far_guest() {
  auto options = test::loopback_options();
  options.rtc->local_addresses = {GUEST_ADDRESS};
  return NetPeer::start(false, options);
}

// The hub's n-th message: large, so that a few dozen fill the send window.
JsonValue numbered(int n) { return JsonValue{{"n", n}, {"pad", std::string(4000, 'q')}}; }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class HostLeaves : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QV_NET_ISOLATED"))
      GTEST_SKIP() << "shapes lo; runs inside tests/net/run_isolated.sh only";
  }
};

// The hub sends two and a half send windows' worth at once, so that much of
// it is still held back in the channel when the host leaves: a close must
// hand all of it on before it resets the channel, and the guest must hear
// every message, in order, before it hears the host go. At 5 Mbit/s the
// whole drains in about 0.7 s; a reset's retransmission on a busy machine
// adds about 1.3 s, still inside the close's limit.
TEST_F(HostLeaves, AGuestOnASlowLineHearsEverythingSentBeforeTheClose) {
  constexpr int COUNT = 80;
  static_assert(COUNT * 4000 > 5 * RTC_SEND_WINDOW / 2 - 10'000);
  struct Way {
    const char* what;
    bool drop_session;  // the window closes; otherwise the host leaves the room
  };
  for (const Way way : {Way{"Close", false}, Way{"session dropped", true}}) {
    SCOPED_TRACE(way.what);
    SlowLine line("5mbit");
    ASSERT_TRUE(line.up());
    auto hub = std::make_unique<NetPeer>(NetPeer::start(true));
    NetPeer guest = far_guest();
    ASSERT_NO_FATAL_FAILURE(guest.join(*hub, "Jauh"));

    for (int n = 0; n < COUNT; ++n) hub->send(cmd::Broadcast{numbered(n)});
    const auto start = Clock::now();
    std::optional<Clock::duration> closed;
    if (way.drop_session) {
      hub.reset();
    } else {
      hub->send(cmd::Close{});
      ASSERT_TRUE(hub->await<ev::Closed>(RTC_EXIT_LIMIT + 10s));
      closed = Clock::now() - start;
    }
    ASSERT_TRUE(guest.wait_until([&] { return guest.lost_peer("host"); }, RTC_EXIT_LIMIT + 10s));
    const auto heard_gone = Clock::now() - start;

    std::vector<int> got;
    bool after_gone = false;
    for (const auto& e : guest.log) {
      if (std::holds_alternative<ev::PeerDisconnected>(e)) after_gone = true;
      if (auto* m = std::get_if<ev::Message>(&e)) {
        EXPECT_FALSE(after_gone) << "a message came after the host left";
        const JsonValue* n = json_object_get(m->value, "n");
        got.push_back(n ? static_cast<int>(json_as_f64(*n).value_or(-1)) : -1);
      }
    }
    EXPECT_EQ(got.size(), static_cast<std::size_t>(COUNT)) << "messages lost";
    for (std::size_t i = 0; i < got.size(); ++i)
      if (got[i] != static_cast<int>(i)) {
        ADD_FAILURE() << "message " << got[i] << " came in place of " << i;
        break;
      }
    std::printf("%s: %zu of %d messages; the guest heard the host go after %.2f s", way.what,
                got.size(), COUNT, seconds(heard_gone));
    if (closed) std::printf(", Closed after %.2f s", seconds(*closed));
    std::printf("\n");
    if (closed) {
      EXPECT_LT(*closed, RTC_EXIT_LIMIT);
    }
    EXPECT_LT(heard_gone, RTC_EXIT_LIMIT);
    EXPECT_TRUE(guest.all<ev::Status>().empty());
    guest.close();
  }
}

// The guest's line goes dark with the hub's messages held back for it: they
// can never be handed on, and the host's leaving waits no longer than the
// close's limit for them.
TEST_F(HostLeaves, AGuestWhoseLineWentDarkHoldsTheCloseNoLongerThanItsLimit) {
  NetPeer hub = NetPeer::start(true);
  NetPeer guest = far_guest();
  ASSERT_NO_FATAL_FAILURE(guest.join(hub, "Gelap"));
  DarkLine dark;
  ASSERT_TRUE(dark.up());
  for (int n = 0; n < 64; ++n) hub.send(cmd::Broadcast{numbered(n)});
  const auto start = Clock::now();
  hub.send(cmd::Close{});
  ASSERT_TRUE(hub.await<ev::Closed>(RTC_EXIT_LIMIT + 10s));
  const auto took = Clock::now() - start;
  std::printf("the close to a dark line took %.2f s\n", seconds(took));
  EXPECT_LT(took, RTC_EXIT_LIMIT);
  EXPECT_TRUE(hub.all<ev::Status>().empty());
  dark.lift();
  guest.close();
}

}  // namespace
}  // namespace qv
