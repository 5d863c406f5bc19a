// Which of the far side's candidates a waiting connection keeps open, and
// when: the addresses come from a pasted code, so whoever wrote it must not
// decide how many datagrams go where.
#include "platform/webrtc/keep_open.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qv::detail {
namespace {

// Parses a literal address for test data. On failure it records a test error and returns a default
// Endpoint, so the case still runs to its comparison.
Endpoint at(const std::string& address, std::uint16_t port) {
  auto e = endpoint_from_text(address, port);
  EXPECT_TRUE(e) << address;
  return e.value_or(Endpoint{});
}

// Renders an Endpoint for readable failure output. IPv6 is written as eight lowercase hex groups
// with no zero compression, built from byte pairs. IPv4 is the first four bytes in dotted decimal.
// The port comes last. Tests compare these strings rather than Endpoints so a mismatch prints
// legibly.
std::string text(const Endpoint& e) {
  std::string out;
  if (e.v6) {
    for (int i = 0; i < 16; i += 2) {
      char group[8];
      std::snprintf(group, sizeof group, "%s%x", i ? ":" : "",
                    e.address[i] << 8 | e.address[i + 1]);
      out += group;
    }
  } else {
    for (int i = 0; i < 4; ++i) out += (i ? "." : "") + std::to_string(e.address[i]);
  }
  return out + " port " + std::to_string(e.port);
}

std::vector<std::string> texts(const std::vector<Endpoint>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(text(e));
  return out;
}

// The middle true is the UDP flag; the not-UDP case builds its candidate directly with false.
RemoteCandidate udp(const std::string& address, std::uint16_t port, std::uint32_t priority = 1) {
  return {at(address, port), true, priority};
}

// `n` distinct addresses in 198.18.0.0/15, priority rising with the index.
std::vector<RemoteCandidate> many(int n) {
  // The index is spread over the last two octets, 250 per block, with the fourth octet starting at
  // 1: index 250 gives 198.18.1.1. Every candidate uses port 9.
  std::vector<RemoteCandidate> out;
  for (int i = 0; i < n; ++i)
    out.push_back(udp("198.18." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250), 9,
                      static_cast<std::uint32_t>(i)));
  return out;
}

// broadcasts lists this machine's network broadcast addresses. They are matched by address alone:
// the case passes port 0 and still removes a candidate on port 9.
struct ChoiceCase {
  const char* what;
  std::vector<RemoteCandidate> candidates;
  std::vector<Endpoint> broadcasts;
  std::vector<Endpoint> expected;
};

// The expected result for many(n) is the last KEEP_OPEN_MAX_TARGETS entries in descending index,
// which is descending priority. n must be at least that cap, or the index goes below zero.
std::vector<Endpoint> highest_of_many(int n) {
  std::vector<Endpoint> out;
  auto all = many(n);
  for (int i = n - 1; i >= n - static_cast<int>(KEEP_OPEN_MAX_TARGETS); --i)
    out.push_back(all[static_cast<std::size_t>(i)].endpoint);
  return out;
}

TEST(KeepOpenTargets, AreBoundedUniqueUnicastUdpHighestPriorityFirst) {
  const std::vector<ChoiceCase> cases = {
      {"IPv4 and IPv6 unicast, by priority",
       {udp("10.0.0.2", 5000, 10), udp("2001:db8::1", 6000, 30), udp("203.0.113.9", 7000, 20)},
       {},
       {at("2001:db8::1", 6000), at("203.0.113.9", 7000), at("10.0.0.2", 5000)}},
      {"the same address and port once, at its best priority; another port is another",
       {udp("192.0.2.7", 1, 5), udp("192.0.2.8", 1, 7), udp("192.0.2.7", 1, 9),
        udp("192.0.2.7", 2, 1)},
       {},
       {at("192.0.2.7", 1), at("192.0.2.8", 1), at("192.0.2.7", 2)}},
      {"an IPv4-mapped IPv6 address is its IPv4 address",
       {udp("::ffff:198.51.100.7", 9, 2), udp("198.51.100.7", 9, 1)},
       {},
       {at("198.51.100.7", 9)}},
      {"multicast, IPv4, IPv6 and mapped",
       {udp("224.0.0.251", 5353), udp("239.255.255.250", 1900), udp("ff02::1", 9),
        udp("ff05::c", 1900), udp("::ffff:224.0.0.1", 9), udp("10.0.0.1", 9)},
       {},
       {at("10.0.0.1", 9)}},
      {"the limited broadcast and this machine's networks' broadcasts",
       {udp("255.255.255.255", 9), udp("::ffff:255.255.255.255", 9), udp("10.0.1.255", 9),
        udp("10.0.2.255", 9)},
       {at("10.0.1.255", 0)},
       {at("10.0.2.255", 9)}},
      {"unspecified addresses",
       {udp("0.0.0.0", 9), udp("0.1.2.3", 9), udp("::", 9), udp("::ffff:0.0.0.0", 9),
        udp("192.0.2.1", 9)},
       {},
       {at("192.0.2.1", 9)}},
      {"no port, or not UDP",
       {udp("192.0.2.1", 0), {at("192.0.2.2", 9), false, 5}, udp("192.0.2.3", 9)},
       {},
       {at("192.0.2.3", 9)}},
      {"as many as a code holds: only the highest priorities, up to the cap",
       many(323),
       {},
       highest_of_many(323)},
      {"one address repeated as often as a code holds",
       std::vector(323, udp("192.0.2.5", 4000)),
       {},
       {at("192.0.2.5", 4000)}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(texts(keep_open_targets(c.candidates, c.broadcasts)), texts(c.expected)) << c.what;
}

using Clock = KeepOpenPace::Clock;

// Converts plain seconds into a time point on the pace's clock, counted from the clock's epoch, so
// steps can be written as numbers.
Clock::time_point t(double seconds) {
  return Clock::time_point{} +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// One look: the time in seconds, the targets passed to due(), and the endpoints due() must return.
struct Step {
  double at;
  std::vector<Endpoint> targets;
  std::vector<Endpoint> sent;
  double next;  // when the pace says it wants to be asked again
};

struct PaceCase {
  const char* what;
  std::vector<Step> steps;
};

// Each case builds a fresh pace at time 0 with a 15 s interval. The start counts as a send to
// every target, so nothing is due before 15, and a target first seen later inherits that schedule.
// A late send restarts that target's interval, as 40 then 55. A target that leaves and returns
// keeps its last send time. next() follows only the latest target list: at 20 with only d it says
// 35, and with no targets it gives the look time plus 15.
TEST(KeepOpenPace, SendsToEachTargetOncePerIntervalFromTheStart) {
  const Endpoint a = at("192.0.2.1", 1), b = at("2001:db8::2", 2), c = at("192.0.2.3", 3),
                 d = at("192.0.2.4", 4);
  // The pace starts at 0 with an interval of 15 s.
  const std::vector<PaceCase> cases = {
      {"the agent's own checks opened the way: the first keep-open is an interval later",
       {{0, {a, b}, {}, 15},
        {14.999, {a, b}, {}, 15},
        {15, {a, b}, {a, b}, 30},
        {20, {a, b}, {}, 30},
        {30, {a, b}, {a, b}, 45}}},
      {"a target that appears later keeps the pace of the start",
       {{0, {a}, {}, 15}, {10, {a, c}, {}, 15}, {15, {a, c}, {a, c}, 30}, {20, {d}, {d}, 35}}},
      {"a target that leaves and comes back is not sent to sooner",
       {{15, {a}, {a}, 30}, {20, {}, {}, 35}, {25, {a}, {}, 30}, {30, {a}, {a}, 45}}},
      {"a late look sends once, and the next interval counts from that send",
       {{0, {a}, {}, 15}, {40, {a}, {a}, 55}, {54.9, {a}, {}, 55}, {55, {a}, {a}, 70}}},
      {"the same target twice in one look is sent to once", {{15, {a, a}, {a}, 30}}},
  };
  for (const auto& c : cases) {
    KeepOpenPace pace(t(0), std::chrono::seconds(15));
    for (const auto& s : c.steps) {
      EXPECT_EQ(texts(pace.due(s.targets, t(s.at))), texts(s.sent)) << c.what << ", at " << s.at;
      EXPECT_EQ(pace.next(t(s.at)), t(s.next)) << c.what << ", at " << s.at;
    }
  }
}

// Simulates a timer loop. Each look fires at the reported next() plus a lateness cycling through
// 0, 0.25, 0.5, 0.75 and 1 s. Every look must send to both targets. Each gap from the previous
// send must be at least 15 s and under 30 s. sends starts at 0 because the pace treats its start
// as a send.
TEST(KeepOpenPace, KeepsARouterThatForgetsAfter30sOpenAtEveryLook) {
  // However the looks fall, no target goes a router's timeout without a
  // datagram, and none gets two within an interval.
  KeepOpenPace pace(t(0), KEEP_OPEN_INTERVAL);
  const std::vector<Endpoint> targets{at("198.51.100.2", 40000), at("10.0.1.2", 40000)};
  std::vector<double> sends{0};  // the agent's own checks
  double now = 0;
  for (int i = 0; i < 40; ++i) {
    // Timers on a busy machine fire late; up to a second here.
    now = std::chrono::duration<double>(pace.next(t(now)) - t(0)).count() + (i % 5) * 0.25;
    auto sent = pace.due(targets, t(now));
    ASSERT_EQ(sent.size(), targets.size()) << "at " << now;
    EXPECT_GE(now - sends.back(), 15.0);
    EXPECT_LT(now - sends.back(), 30.0);
    sends.push_back(now);
  }
}

}  // namespace
}  // namespace qv::detail
