// When a connection that was up counts its far side as gone: libnice's
// consent lapses, about 10 s apart while nothing answers, and when the far
// side's last packet came.
#include "platform/webrtc/consent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace qv {
namespace {

using detail::ConsentLapses;
using namespace std::chrono_literals;
using Clock = ConsentLapses::Clock;

TEST(ConsentLapses, TheFarSideIsGoneOnlyAfterLapsesWithNothingHeard) {
  struct Lapse {
    std::chrono::milliseconds at;
    std::chrono::milliseconds heard;  // the far side's last packet by then
    bool gone;
  };
  struct Case {
    const char* what;
    std::vector<Lapse> lapses;
    // Asked afterwards without a lapse: when, and whether it is gone then,
    // nothing more heard.
    std::chrono::milliseconds asked;
    bool gone_then;
  };
  const std::vector<Case> cases = {
      {"one lapse: a line dark for ten seconds", {{10s, 0s, false}}, 40s, false},
      {"two in a row, asked before the lifetime is up",
       {{10s, 0s, false}, {22s, 0s, false}},
       27s,
       false},
      {"two in a row, nothing heard for the lifetime",
       {{10s, 0s, false}, {22s, 0s, false}},
       28s,
       true},
      {"three in a row", {{10s, 0s, false}, {22s, 0s, false}, {27s, 0s, true}}, 27s, true},
      {"heard in between: the run starts again",
       {{10s, 0s, false}, {22s, 15s, false}, {34s, 15s, false}},
       42s,
       false},
      {"one lapse reported three times over",
       {{10s, 0s, false}, {10s + 20ms, 0s, false}, {10s + 900ms, 0s, false}},
       27s,
       false},
      {"long apart: the far side answered meanwhile",
       {{10s, 0s, false}, {27s, 0s, false}, {38s, 20s, false}},
       38s,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Clock::time_point t0{};
    ConsentLapses lapses;
    for (const auto& l : c.lapses) EXPECT_EQ(lapses.lapsed(t0 + l.at, t0 + l.heard), l.gone);
    EXPECT_EQ(lapses.gone(t0 + c.asked, t0 + c.lapses.back().heard), c.gone_then);
  }
}

TEST(ConsentLapses, APacketAfterTheLastLapseKeepsTheFarSide) {
  const Clock::time_point t0{};
  ConsentLapses lapses;
  EXPECT_FALSE(lapses.lapsed(t0 + 10s, t0));
  EXPECT_EQ(lapses.recheck(t0), std::nullopt) << "one lapse is a line that dropped out";
  EXPECT_FALSE(lapses.lapsed(t0 + 21s, t0));
  EXPECT_EQ(lapses.recheck(t0), t0 + detail::RTC_CONSENT_LIFETIME);
  EXPECT_FALSE(lapses.gone(t0 + 40s, t0 + 23s)) << "it spoke again after the lapse";
  EXPECT_TRUE(lapses.gone(t0 + 40s, t0 + 5s));
  EXPECT_LE(detail::RTC_CONSENT_LIFETIME, 30s) << "the lifetime of consent";
}

}  // namespace
}  // namespace qv
