/*
 * Turns the far side's candidate addresses into comparable Endpoints, picks out the plain unicast
 * ones, keeps at most KEEP_OPEN_MAX_TARGETS of them by priority, and paces the sends to each.
 * keep_open_targets relies on address_kind. Both rely on endpoint_from_bytes having folded
 * IPv4-mapped addresses into IPv4 form, so one destination compares equal however it arrived.
 * KeepOpenPace then takes each fresh target list through due() and next().
 */
#include "platform/webrtc/keep_open.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace qv::detail {

namespace {

// Matched against the first 12 of 16 bytes; on a match only the last 4 bytes are kept, as an IPv4
// address.
constexpr std::array<std::uint8_t, 12> V4_MAPPED_PREFIX{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Ports are ignored, so a directed broadcast address matches whatever port a candidate names.
bool same_address(const Endpoint& a, const Endpoint& b) {
  return a.v6 == b.v6 && a.address == b.address;
}

}  // namespace

Endpoint endpoint_from_bytes(bool v6, const std::uint8_t* bytes, std::uint16_t port) {
  Endpoint e;
  e.port = port;
  if (v6 && !std::equal(V4_MAPPED_PREFIX.begin(), V4_MAPPED_PREFIX.end(), bytes)) {
    e.v6 = true;
    std::copy(bytes, bytes + 16, e.address.begin());
  } else {
    // The same destination whichever way it is written.
    const std::uint8_t* v4 = v6 ? bytes + 12 : bytes;
    std::copy(v4, v4 + 4, e.address.begin());
  }
  return e;
}

std::optional<Endpoint> endpoint_from_text(std::string_view address, std::uint16_t port) {
  const std::string text(address);
  std::array<std::uint8_t, 16> bytes{};
  // IPv4 is tried first; a mapped address in IPv6 text still ends up as IPv4 through
  // endpoint_from_bytes.
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
    return endpoint_from_bytes(false, bytes.data(), port);
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
    return endpoint_from_bytes(true, bytes.data(), port);
  return std::nullopt;
}

AddressKind address_kind(const Endpoint& e, const std::vector<Endpoint>& broadcasts) {
  const auto& a = e.address;
  if (e.v6) {
    if (std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; }))
      return AddressKind::Unspecified;
    if (a[0] == 0xff) return AddressKind::Multicast;
  } else {
    if (a[0] == 0) return AddressKind::Unspecified;  // "this network", 0.0.0.0/8
    if (a[0] >= 224 && a[0] <= 239) return AddressKind::Multicast;
    if (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255) return AddressKind::Broadcast;
  }
  for (const Endpoint& b : broadcasts)
    if (same_address(e, b)) return AddressKind::Broadcast;
  return AddressKind::Unicast;
}

std::vector<Endpoint> keep_open_targets(const std::vector<RemoteCandidate>& candidates,
                                        const std::vector<Endpoint>& broadcasts) {
  std::vector<const RemoteCandidate*> usable;
  for (const RemoteCandidate& c : candidates)
    if (c.udp && c.endpoint.port != 0 &&
        address_kind(c.endpoint, broadcasts) == AddressKind::Unicast)
      usable.push_back(&c);
  // Stable, so candidates of equal priority keep the order they came in.
  std::stable_sort(usable.begin(), usable.end(),
                   [](auto* a, auto* b) { return a->priority > b->priority; });
  std::vector<Endpoint> out;
  for (const RemoteCandidate* c : usable) {
    // Duplicates are skipped without using up a slot: endpoints at priorities 100, 100 (same
    // endpoint as the first) and 90 give two targets.
    if (out.size() == KEEP_OPEN_MAX_TARGETS) break;
    if (std::find(out.begin(), out.end(), c->endpoint) == out.end()) out.push_back(c->endpoint);
  }
  return out;
}

std::vector<Endpoint> KeepOpenPace::due(const std::vector<Endpoint>& targets,
                                        Clock::time_point now) {
  std::vector<Endpoint> out;
  for (const Endpoint& t : targets) {
    auto it = sent_.find(t);
    // A target never sent to counts from start_: with a 15 s interval, one first seen 20 s after
    // start is due at once.
    const auto last = it == sent_.end() ? start_ : it->second;
    if (now - last < interval_) continue;
    out.push_back(t);
    sent_[t] = now;
  }
  current_ = targets;
  // A target last sent to an interval ago is due anyway when it comes back.
  std::erase_if(sent_, [&](const auto& entry) { return now - entry.second >= interval_; });
  return out;
}

KeepOpenPace::Clock::time_point KeepOpenPace::next(Clock::time_point now) const {
  // With no targets it still names a time one interval on, so there is always a next time.
  if (current_.empty()) return now + interval_;
  auto earliest = Clock::time_point::max();
  for (const Endpoint& t : current_) {
    auto it = sent_.find(t);
    earliest = std::min(earliest, (it == sent_.end() ? start_ : it->second) + interval_);
  }
  return earliest;
}

}  // namespace qv::detail
