// When a connection that was up has lost its far side for good.
//
// libnice asks the far side for consent (RFC 7675) every five seconds or so
// and fails the connection 10 s after the last answer; the side that made
// the offer does not come back from that by itself, even once the far side
// answers again. A line that drops out for ten seconds is ordinary (Wi-Fi
// roaming, a router's hiccup), so each lapse puts the same pair back in use
// (reach.cpp), and the far side counts as gone only once consent has lapsed
// again and again with nothing heard from it in between: RTC_CONSENT_LAPSES
// lapses in a row, or two and RTC_CONSENT_LIFETIME since its last packet.
// Apart from GStreamer, so that it can be tested.
#pragma once

#include <chrono>
#include <optional>

namespace qv::detail {

inline constexpr int RTC_CONSENT_LAPSES = 3;
// A far side not heard from this long, with consent lapsing, is gone: inside
// the lifetime of consent, 30 s, with room for a busy machine's timers.
inline constexpr std::chrono::milliseconds RTC_CONSENT_LIFETIME{28000};
// Lapses in a row come 10 to 14 s apart; a later one follows a spell in
// which the far side answered again.
inline constexpr std::chrono::milliseconds RTC_LAPSE_GAP{16000};
// Lapses closer together than this are one.
inline constexpr std::chrono::milliseconds RTC_LAPSE_ECHO{5000};

class ConsentLapses {
 public:
  using Clock = std::chrono::steady_clock;

  // A lapse at `now`, with `heard` when the far side's last packet came.
  // True once the far side counts as gone.
  bool lapsed(Clock::time_point now, Clock::time_point heard) {
    // The agent may report one lapse more than once as the pair goes back
    // in use: it counts once.
    if (run_ > 0 && now - last_ < RTC_LAPSE_ECHO) return gone(now, heard);
    if (run_ > 0 && (now - last_ > RTC_LAPSE_GAP || heard > last_)) run_ = 0;
    ++run_;
    last_ = now;
    return gone(now, heard);
  }

  // When to ask gone() again, while lapses run; none otherwise.
  std::optional<Clock::time_point> recheck(Clock::time_point heard) const {
    if (run_ < 2) return std::nullopt;
    return heard + RTC_CONSENT_LIFETIME;
  }

  // Whether the far side counts as gone at `now` without a further lapse.
  bool gone(Clock::time_point now, Clock::time_point heard) const {
    if (run_ >= RTC_CONSENT_LAPSES) return true;
    return run_ >= 2 && heard <= last_ && now - heard >= RTC_CONSENT_LIFETIME;
  }

 private:
  int run_ = 0;
  Clock::time_point last_{};
};

}  // namespace qv::detail
