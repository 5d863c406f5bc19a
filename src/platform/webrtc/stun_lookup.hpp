// STUN server URLs and the look-up of their host names.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webrtc.hpp"

namespace qv {

struct StunTarget {
  std::string host;  // without brackets
  std::uint16_t port = 3478;
};

// "stun:host[:port]" (also "stun://..."); none for anything else.
std::optional<StunTarget> parse_stun_url(std::string_view url);

bool is_numeric_address(const std::string& host);

// Look-ups of STUN host names, remembered across sessions: an address for
// the rest of the run, a failure (no such name, or no answer within the
// limit) only for a while, so that one DNS hiccup does not leave a room
// without STUN for good. The system's resolver cannot be cancelled, so each
// look-up runs on a thread of its own; waiters give up at the limit.
class StunLookups {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    // Blocking; none when the name does not resolve.
    std::function<std::optional<std::string>(const std::string& host)> resolve;
    // Dates look-ups and failures. Waiting for an answer is timed by asio.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    Clock::duration limit = std::chrono::seconds(2);
    Clock::duration failure_kept = std::chrono::seconds(30);
  };
  enum class State { Unknown, Running, Resolved, Failed };

  explicit StunLookups(Settings settings);
  ~StunLookups();
  StunLookups(const StunLookups&) = delete;
  StunLookups& operator=(const StunLookups&) = delete;

  // Starts a look-up unless one is running or a known answer still holds.
  // Returns at once.
  void begin(const std::string& host);
  // The numeric address; none when the name did not resolve within the
  // limit, counted from the start of the look-up. Begins one if needed.
  asio::awaitable<std::optional<std::string>> address(std::string host);
  State state(const std::string& host) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

// The process's own, over the system resolver; every factory uses it.
StunLookups& stun_lookups();

// Starts looking up the STUN host that connections made with this
// configuration would use, so that the answer is on its way while the
// session (and GStreamer) starts. `options`: none means those of
// rtc_factory_new(). URLs it cannot read are left for the connection to
// refuse.
void rtc_prepare_ice_servers(const RTCConfiguration& configuration,
                             const std::optional<RtcFactoryOptions>& options = std::nullopt);

}  // namespace qv
