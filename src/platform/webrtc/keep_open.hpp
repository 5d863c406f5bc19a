// Where and how often a connection that waits for the far side sends the
// datagrams that keep its routers' mappings open (reach.cpp sends them).
// The addresses come from a code someone pasted, so they are bounded,
// de-duplicated and kept to plain unicast, and each is paced no faster
// than a router needs.
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::detail {

// A router forgets a UDP mapping that saw no reply after 30 s (Linux's and
// most home routers' figure); ICE's own keep-alive default is 15 s. Half the
// timeout leaves room for one lost datagram.
inline constexpr std::chrono::milliseconds KEEP_OPEN_INTERVAL{15000};

// The most far-side candidates kept open: libnice's old cap on remote
// candidates. A real peer lists a handful.
inline constexpr std::size_t KEEP_OPEN_MAX_TARGETS = 25;

struct Endpoint {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first 4 bytes
  std::uint16_t port = 0;
  auto operator<=>(const Endpoint&) const = default;
};

// An address of 4 or 16 bytes (network order) and a port, or a numeric
// IPv4 or IPv6 address; an IPv4-mapped IPv6 address reads as the IPv4 one.
Endpoint endpoint_from_bytes(bool v6, const std::uint8_t* bytes, std::uint16_t port);
std::optional<Endpoint> endpoint_from_text(std::string_view address, std::uint16_t port);

enum class AddressKind { Unicast, Unspecified, Multicast, Broadcast };

// `broadcasts`: the local networks' directed broadcast addresses (port
// ignored); 255.255.255.255 is always one.
AddressKind address_kind(const Endpoint& e, const std::vector<Endpoint>& broadcasts);

struct RemoteCandidate {
  Endpoint endpoint;
  bool udp = true;
  std::uint32_t priority = 0;
};

// The far side's candidates worth keeping open: UDP, unicast, a port, each
// address and port once, the highest priorities first (the pairs the agent
// checks first), at most KEEP_OPEN_MAX_TARGETS.
std::vector<Endpoint> keep_open_targets(const std::vector<RemoteCandidate>& candidates,
                                        const std::vector<Endpoint>& broadcasts);

// When each target is due. The agent's own checks open every mapping when
// the pace starts, so the first keep-open goes one interval later.
class KeepOpenPace {
 public:
  using Clock = std::chrono::steady_clock;
  KeepOpenPace(Clock::time_point start, Clock::duration interval)
      : start_(start), interval_(interval) {}

  // Of `targets`, those to send to at `now`; they count as sent.
  std::vector<Endpoint> due(const std::vector<Endpoint>& targets, Clock::time_point now);
  // When the next of the last targets given is due.
  Clock::time_point next(Clock::time_point now) const;

 private:
  Clock::time_point start_;
  Clock::duration interval_;
  // Last send per target, kept while a target that comes back could still
  // be too early.
  std::map<Endpoint, Clock::time_point> sent_;
  std::vector<Endpoint> current_;
};

}  // namespace qv::detail
