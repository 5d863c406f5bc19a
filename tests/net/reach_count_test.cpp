// A guest's code can list as many made-up candidates as the code box holds
// and never answer. Here they all point into this test's own network
// namespace (127.1.0.0/16, one port), where one socket counts every
// datagram the hub sends them while it waits for the guest.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/connection_code.hpp"
#include "support/net_peer.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::NetPeer;

// The figure: what the made-up addresses may get in a minute.
constexpr int MOST_IN_A_MINUTE = 500;
constexpr auto WINDOW = 60s;
// A router forgets a mapping after 30 s; keep-opens to one address come
// no closer than half that (less a little for timers and scheduling).
constexpr double LEAST_GAP_S = 14.5;
constexpr std::size_t MOST_KEPT_OPEN = 25;

struct Arrival {
  Clock::time_point at;
  std::uint32_t to;      // destination address, host order
  std::uint16_t method;  // STUN message type: 0x0001 check, 0x0011 indication
};

// Every datagram to any 127.x.y.z on one port, with where it was sent.
class Counter {
 public:
  Counter() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "no bind";
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Counter() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<Arrival> until(Clock::time_point end) {
    std::lock_guard lock(mutex_);
    std::vector<Arrival> out;
    for (auto& a : arrivals_)
      if (a.at <= end) out.push_back(a);
    return out;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd in{fd_, POLLIN, 0};
      if (poll(&in, 1, 20) <= 0) continue;
      unsigned char buffer[1500];
      alignas(cmsghdr) char control[256];
      iovec io{buffer, sizeof buffer};
      msghdr m{};
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const auto n = recvmsg(fd_, &m, 0);
      if (n < 2) continue;
      Arrival a{Clock::now(), 0, static_cast<std::uint16_t>(buffer[0] << 8 | buffer[1])};
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
          a.to = ntohl(reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr.s_addr);
      std::lock_guard lock(mutex_);
      arrivals_.push_back(a);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
         std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
}

struct Row {
  const char* what;
  bool distinct;  // each candidate its own address, or all the same one
};

// A real guest's offer with its candidates replaced by as many made-up ones
// as the code box holds.
std::string code_with_made_up_candidates(const std::string& real, std::uint16_t port, bool distinct,
                                         int& listed) {
  auto code = decode_connection_code(real);
  EXPECT_TRUE(code.ok()) << code.error();
  std::string kept;
  const std::string& sdp = code.value().description.sdp;
  for (std::size_t at = 0; at < sdp.size();) {
    auto end = sdp.find("\r\n", at);
    end = end == std::string::npos ? sdp.size() : end + 2;
    const auto line = sdp.substr(at, end - at);
    if (!line.starts_with("a=candidate") && !line.starts_with("a=end-of-candidates")) kept += line;
    at = end;
  }
  std::string best;
  std::string lines;
  for (listed = 0;; ++listed) {
    const std::uint32_t to = (127u << 24 | 1u << 16) + (distinct ? 1 + listed : 1);
    lines += "a=candidate:" + std::to_string(listed) + " 1 UDP " +
             std::to_string(2122252543 - listed) + " " + dotted(to) + " " + std::to_string(port) +
             " typ host\r\n";
    auto record = code.value();
    record.description.sdp = kept + lines;
    auto text = encode_connection_code(record);
    if (!text.ok()) return best;
    best = text.value();
  }
}

// Both codes go to hubs of their own at once and are counted in one window.
struct Trial {
  explicit Trial(const Row& r) : row(r) {}
  Row row;
  Counter counter;
  NetPeer guest = NetPeer::start(false);
  NetPeer hub = NetPeer::start(true);
  Clock::time_point start;
  int listed = 0;
};

TEST(ReachCount, MadeUpCandidatesGetAFewHundredDatagramsAMinuteAtMost) {
  if (!std::getenv("QV_NET_ISOLATED"))
    GTEST_SKIP() << "sends to 127.1.0.0/16; runs inside tests/net/run_isolated.sh";
  const Row rows[] = {{"distinct addresses", true}, {"one address repeated", false}};
  std::vector<std::unique_ptr<Trial>> trials;
  for (const Row& row : rows) {
    auto& t = *trials.emplace_back(std::make_unique<Trial>(row));
    t.guest.send(cmd::CreateOffer{t.guest.id(), "Tamu", 0});
    const std::string real = t.guest.await_code();
    ASSERT_FALSE(real.empty());
    const std::string code =
        code_with_made_up_candidates(real, t.counter.port(), row.distinct, t.listed);
    ASSERT_FALSE(code.empty());
    t.start = Clock::now();
    t.hub.send(cmd::AcceptOffer{code});
    ASSERT_FALSE(t.hub.await_code().empty()) << "the hub made no answer";
  }
  // The guests never answer; the hubs wait for them all this time.
  std::this_thread::sleep_until(trials.back()->start + WINDOW);
  for (auto& t : trials) {
    SCOPED_TRACE(t->row.what);
    const auto arrivals = t->counter.until(t->start + WINDOW);
    std::map<std::uint32_t, std::vector<Clock::time_point>> kept_open;
    int checks = 0;
    for (const auto& a : arrivals) {
      if (a.method == 0x0011) kept_open[a.to].push_back(a.at);
      checks += a.method == 0x0001;
    }
    std::size_t keep_opens = 0;
    for (const auto& [to, times] : kept_open) {
      keep_opens += times.size();
      for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(std::chrono::duration<double>(times[i] - times[i - 1]).count(), LEAST_GAP_S)
            << "two keep-opens to " << dotted(to);
    }
    std::printf(
        "%s: %d candidates listed; in %lld s the hub sent %zu datagrams to them: %d checks and "
        "%zu keep-opens to %zu addresses\n",
        t->row.what, t->listed, static_cast<long long>(WINDOW.count()), arrivals.size(), checks,
        keep_opens, kept_open.size());
    EXPECT_LE(arrivals.size(), static_cast<std::size_t>(MOST_IN_A_MINUTE));
    EXPECT_LE(kept_open.size(), MOST_KEPT_OPEN);
    // The way stays open for an honest guest whose answer comes late.
    EXPECT_FALSE(kept_open.empty()) << "no keep-open at all";
  }
  for (auto& t : trials) {
    t->hub.close();
    t->guest.close();
  }
}

}  // namespace
}  // namespace qv
