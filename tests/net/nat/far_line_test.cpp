// A guest on another continent: every frame between it and the host takes
// 150 ms +-25 ms each way (far_line.sh, inside the namespaces of run.sh), so
// the hub always has something in flight to it. A minute of play at ten
// states a second each way must lose nobody and nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "home_peer.hpp"
#include "network/game_messages.hpp"
#include "platform/json.hpp"
#include "support/child_process.hpp"
#include "support/event_limit.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::EVENT_LIMIT;
using test::HomePeer;
using test::seen_lines;

constexpr int DELAY_MS = 150, JITTER_MS = 25;  // each way
constexpr auto PLAY = 60s;
constexpr auto STATE_EVERY = 100ms;
constexpr const char* HOST_ADDRESS = "198.18.0.1";

class FarLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QV_NAT_ISOLATED"))
      GTEST_SKIP() << "needs the namespaces of tests/net/nat/run.sh";
    char scratch[] = "/tmp/qv-far-line.XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    dir_ = scratch;
    ASSERT_TRUE(line("up " + dir_ + " " + std::to_string(DELAY_MS) + " " +
                     std::to_string(JITTER_MS) + " " + std::to_string(getpid())));
  }
  void TearDown() override {
    if (dir_.empty()) return;
    EXPECT_TRUE(line("down " + dir_));
    EXPECT_TRUE(test::run_script("rm -r " + dir_));
  }
  static ::testing::AssertionResult line(const std::string& args) {
    return test::run_script("bash " QV_FAR_LINE " " + args);
  }

 private:
  std::string dir_;
};

// The "score" of a player_state line ("message JSON"), which carries its
// sender's sequence number here; none for any other line.
std::optional<long> state_number(const std::string& json) {
  auto value = json_parse(json);
  if (!value) return std::nullopt;
  const JsonValue* type = json_object_get(value.value(), "type");
  if (!type || json_as_str(*type) != std::optional<std::string_view>("player_state"))
    return std::nullopt;
  const JsonValue* player = json_object_get(value.value(), "player");
  const JsonValue* score = player ? json_object_get(*player, "score") : nullptr;
  auto n = score ? json_as_f64(*score) : std::nullopt;
  if (!n) return std::nullopt;
  return static_cast<long>(*n);
}

// What one side heard of the other's states.
struct Heard {
  std::vector<long> numbers;
  int in_time = 0;                   // before the minute's end, give or take the line's delay
  std::vector<std::string> trouble;  // disconnected or status lines

  void take(HomePeer& p, Clock::time_point in_time_until) {
    while (auto line = p.next_line()) {
      std::optional<long> n;
      long seq = 0;
      // The player process prints a numbered state as "state ID SEQ ...".
      if (line->starts_with("message "))
        n = state_number(line->substr(8));
      else if (std::sscanf(line->c_str(), "state %*s %ld", &seq) == 1)
        n = seq;
      if (n) {
        numbers.push_back(*n);
        in_time += Clock::now() <= in_time_until;
      } else if (line->starts_with("disconnected") || line->starts_with("status")) {
        trouble.push_back(*line);
      }
    }
  }
  bool strictly_one_apart() const {
    for (std::size_t i = 0; i < numbers.size(); ++i)
      if (numbers[i] != static_cast<long>(i)) return false;
    return true;
  }
};

// Round trips a ping measured, in ms: min, avg, max.
std::optional<std::array<double, 3>> ping_summary(const std::vector<std::string>& lines) {
  static const std::regex rtt(R"(= ([0-9.]+)/([0-9.]+)/([0-9.]+)/)");
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_search(l, m, rtt))
      return std::array<double, 3>{std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
  }
  return std::nullopt;
}

TEST_F(FarLine, AGuestAcrossTheWorldStaysAMinuteAndHearsEveryState) {
  HomePeer host("qv-near", true, ""), guest("qv-far", false, "");
  auto host_id = host.await("id", EVENT_LIMIT);
  auto guest_id = guest.await("id", EVENT_LIMIT);
  ASSERT_TRUE(host_id && guest_id);
  guest.say("offer");
  auto offer = guest.await("code", EVENT_LIMIT);
  ASSERT_TRUE(offer) << seen_lines(guest);
  host.say("accept-offer " + *offer);
  auto answer = host.await("code", EVENT_LIMIT);
  ASSERT_TRUE(answer) << seen_lines(host);
  guest.say("accept-answer " + *answer);
  ASSERT_TRUE(guest.await("connected", EVENT_LIMIT)) << seen_lines(guest);
  auto joined = host.await("connected", EVENT_LIMIT);
  ASSERT_TRUE(joined) << seen_lines(host);
  ASSERT_EQ(*joined, *guest_id + " Tamu");

  // The round trip while the room plays, from the guest's side.
  const int pings = static_cast<int>(PLAY / 1s) - 10;
  test::ChildProcess ping({"/usr/bin/env", "ip", "netns", "exec", "qv-far", "ping", "-q", "-n",
                           "-c", std::to_string(pings), "-i", "0.5", HOST_ADDRESS});
  std::vector<std::string> ping_lines;

  Heard by_guest, by_host;
  const int states = static_cast<int>(PLAY / STATE_EVERY);
  const auto start = Clock::now();
  const auto in_time_until = start + PLAY + 1s;
  for (int n = 0; n < states; ++n) {
    // Paced by the clock, not by the last send: a late tick is caught up.
    std::this_thread::sleep_until(start + n * STATE_EVERY);
    auto state = [n](const std::string& id, const char* name) {
      return "send " + json_write_compact(
                           player_state_message(id, name, 0.1f * static_cast<float>(n), 1.7f, 2,
                                                0.5f, 0, 100, static_cast<std::uint32_t>(n)));
    };
    host.say(state(*host_id, "Host"));
    guest.say(state(*guest_id, "Tamu"));
    by_guest.take(guest, in_time_until);
    by_host.take(host, in_time_until);
    while (auto l = ping.next_line()) ping_lines.push_back(*l);
  }
  for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    by_guest.take(guest, in_time_until);
    by_host.take(host, in_time_until);
    if (by_guest.numbers.size() >= static_cast<std::size_t>(states) &&
        by_host.numbers.size() >= static_cast<std::size_t>(states))
      break;
  }
  ASSERT_EQ(ping.await_exit(EVENT_LIMIT), std::optional<int>(0)) << "ping failed";
  while (auto l = ping.next_line()) ping_lines.push_back(*l);
  auto rtt = ping_summary(ping_lines);
  ASSERT_TRUE(rtt) << "no round trip measured";

  const double seconds = std::chrono::duration<double>(PLAY).count();
  std::printf(
      "round trip %.0f/%.0f/%.0f ms (min/avg/max, %d pings during play); the guest heard %zu "
      "host states (%.2f a second), the host %zu of the guest's (%.2f a second)\n",
      (*rtt)[0], (*rtt)[1], (*rtt)[2], pings, by_guest.numbers.size(), by_guest.in_time / seconds,
      by_host.numbers.size(), by_host.in_time / seconds);
  // Otherwise the delay was not in the way, and the test shows nothing.
  EXPECT_GE((*rtt)[1], 2 * DELAY_MS - JITTER_MS);
  EXPECT_EQ(by_guest.trouble, std::vector<std::string>{}) << "the guest's";
  EXPECT_EQ(by_host.trouble, std::vector<std::string>{}) << "the host's";
  EXPECT_GE(by_guest.in_time / seconds, 9.5);
  EXPECT_GE(by_host.in_time / seconds, 9.5);
  EXPECT_EQ(by_guest.numbers.size(), static_cast<std::size_t>(states));
  EXPECT_EQ(by_host.numbers.size(), static_cast<std::size_t>(states));
  EXPECT_TRUE(by_guest.strictly_one_apart()) << "the host's states arrived out of turn";
  EXPECT_TRUE(by_host.strictly_one_apart()) << "the guest's states arrived out of turn";

  guest.say("close");
  EXPECT_TRUE(guest.await("closed", EVENT_LIMIT));
  host.say("close");
  EXPECT_TRUE(host.await("closed", EVENT_LIMIT));
}

}  // namespace
}  // namespace qv
