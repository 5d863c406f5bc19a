#include "platform/webrtc/stun_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rt_event.hpp"

namespace qv {

namespace {

bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::optional<std::string> resolve_with_system(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  std::optional<std::string> v4, v6;
  for (addrinfo* a = list; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET && !v4) {
      auto* sa = reinterpret_cast<sockaddr_in*>(a->ai_addr);
      if (inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text)) v4 = text;
    } else if (a->ai_family == AF_INET6 && !v6) {
      auto* sa = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
      if (inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text)) v6 = text;
    }
  }
  freeaddrinfo(list);
  return v4 ? v4 : v6;
}

}  // namespace

std::optional<StunTarget> parse_stun_url(std::string_view url) {
  if (!iequals_prefix(url, "stun:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  StunTarget t;
  std::string_view port_text;
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    t.host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port_text = rest.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else {
    auto colon = rest.rfind(':');
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      if (port_text.empty()) return std::nullopt;
      rest = rest.substr(0, colon);
    }
    t.host = std::string(rest);
  }
  if (t.host.empty()) return std::nullopt;
  for (char c : t.host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == ':';
    if (!ok) return std::nullopt;
  }
  if (!port_text.empty()) {
    if (port_text.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    t.port = static_cast<std::uint16_t>(port);
  }
  return t;
}

bool is_numeric_address(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Held by the StunLookups and by every look-up thread, which may outlive it.
struct StunLookups::Shared : std::enable_shared_from_this<Shared> {
  explicit Shared(Settings s) : settings(std::move(s)) {}

  struct Entry {
    std::uint64_t run = 0;  // the current look-up
    bool running = false;
    Clock::time_point started;
    std::optional<std::string> address;  // kept for good
    std::optional<Clock::time_point> failed_at;
    // The address() calls waiting for this look-up.
    std::vector<std::shared_ptr<RtWakeSlot>> waiters;
  };

  const Settings settings;
  mutable std::mutex mutex;
  std::map<std::string, Entry> entries;

  State current(const Entry& e, Clock::time_point now) const {
    if (e.address) return State::Resolved;
    if (e.running && now < e.started + settings.limit) return State::Running;
    // A look-up past its limit counts as failed from then on.
    std::optional<Clock::time_point> failed = e.running ? e.started + settings.limit : e.failed_at;
    if (failed && now < *failed + settings.failure_kept) return State::Failed;
    return State::Unknown;
  }

  // With the mutex held, on an entry whose answer no longer holds.
  void start(const std::string& host, Entry& e, Clock::time_point now) {
    e.running = true;
    e.started = now;
    e.failed_at.reset();
    std::uint64_t run = ++e.run;
    try {
      std::thread([self = shared_from_this(), host, run] { self->finish(host, run); }).detach();
    } catch (const std::system_error&) {
      e.running = false;
      e.failed_at = now;
    }
  }

  void finish(const std::string& host, std::uint64_t run) {
    std::optional<std::string> address = settings.resolve(host);
    std::lock_guard lock(mutex);
    Entry& e = entries[host];
    // A late answer of an earlier look-up still counts when it is an address.
    if (address && !e.address) e.address = std::move(address);
    if (e.run == run) {
      e.running = false;
      // Waiters saw a look-up past its limit fail at the limit; its window
      // runs from there, however long the resolver took to give up.
      if (!e.address) e.failed_at = std::min(settings.now(), e.started + settings.limit);
    }
    for (auto& w : e.waiters) w->wake();
  }
};

StunLookups::StunLookups(Settings settings) : s_(std::make_shared<Shared>(std::move(settings))) {}

StunLookups::~StunLookups() = default;

void StunLookups::begin(const std::string& host) {
  std::lock_guard lock(s_->mutex);
  auto now = s_->settings.now();
  Shared::Entry& e = s_->entries[host];
  if (s_->current(e, now) == State::Unknown) s_->start(host, e, now);
}

StunLookups::State StunLookups::state(const std::string& host) const {
  std::lock_guard lock(s_->mutex);
  auto it = s_->entries.find(host);
  if (it == s_->entries.end()) return State::Unknown;
  return s_->current(it->second, s_->settings.now());
}

asio::awaitable<std::optional<std::string>> StunLookups::address(std::string host) {
  auto shared = s_;
  auto executor = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<RtWakeSlot>();
  // Also when this frame is destroyed unresumed with its run time.
  struct Leave {
    Shared& shared;
    const std::string& host;
    std::shared_ptr<RtWakeSlot>& waiter;
    ~Leave() {
      std::lock_guard lock(shared.mutex);
      auto it = shared.entries.find(host);
      if (it != shared.entries.end()) std::erase(it->second.waiters, waiter);
    }
  } leave{*shared, host, waiter};

  for (bool waited = false;; waited = true) {
    // Armed before looking: a look-up that ends after the look then finds it.
    RtEvent answered(executor);
    RtWakeSlot::Armed armed(*waiter, answered);
    Clock::duration remaining{};
    {
      std::lock_guard lock(shared->mutex);
      auto now = shared->settings.now();
      Shared::Entry& e = shared->entries[host];
      State state = shared->current(e, now);
      if (state == State::Unknown && !waited) {
        shared->start(host, e, now);
        state = shared->current(e, now);
      }
      if (state == State::Resolved) co_return e.address;
      if (state != State::Running) co_return std::nullopt;
      remaining = e.started + shared->settings.limit - now;
      if (std::find(e.waiters.begin(), e.waiters.end(), waiter) == e.waiters.end())
        e.waiters.push_back(waiter);
    }
    answered.expire_after(remaining);
    // Woken or cancelled, the entry says what happened.
    if (co_await answered.wait() == RtWaitEnd::Elapsed) {
      // The limit passed on the timer; only an address that came meanwhile helps.
      std::lock_guard lock(shared->mutex);
      co_return shared->entries[host].address;
    }
  }
}

StunLookups& stun_lookups() {
  // Never destroyed: look-up threads may still be running at exit.
  static auto* lookups = new StunLookups(StunLookups::Settings{resolve_with_system});
  return *lookups;
}

}  // namespace qv
