// Two players in two homes, each behind a router that masquerades and lets
// in only replies, with a STUN server on the simulated internet between them
// (topology.sh, inside the namespaces of run.sh). Each player's session
// runs in its own home (peer.cpp); the test carries the codes between them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network/connection_code.hpp"
#include "network/room_connection.hpp"
#include "support/child_process.hpp"
#include "support/event_limit.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::EVENT_LIMIT;

constexpr const char* STUN_ADDRESS = "192.0.2.1";
constexpr std::uint16_t STUN_PORT = 3478;

std::string stun_url() {
  return "stun:" + std::string(STUN_ADDRESS) + ":" + std::to_string(STUN_PORT);
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---- a STUN server that answers binding requests -------------------------

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v >> 16));
  put16(b, static_cast<std::uint16_t>(v));
}

constexpr std::uint32_t MAGIC_COOKIE = 0x2112a442;

// The success response to a binding request from `from`, or none.
std::optional<std::vector<std::uint8_t>> binding_response(const std::uint8_t* p, std::size_t n,
                                                          const sockaddr_in& from) {
  if (n < 20 || p[0] != 0x00 || p[1] != 0x01) return std::nullopt;
  std::vector<std::uint8_t> out;
  put16(out, 0x0101);
  put16(out, 0);                         // length, set below
  out.insert(out.end(), p + 4, p + 20);  // cookie and transaction id
  const std::uint32_t address = ntohl(from.sin_addr.s_addr);
  const std::uint16_t port = ntohs(from.sin_port);
  put16(out, 0x0020);  // XOR-MAPPED-ADDRESS
  put16(out, 8);
  put16(out, 0x0001);
  put16(out, static_cast<std::uint16_t>(port ^ (MAGIC_COOKIE >> 16)));
  put32(out, address ^ MAGIC_COOKIE);
  put16(out, 0x0001);  // MAPPED-ADDRESS, for older clients
  put16(out, 8);
  put16(out, 0x0001);
  put16(out, port);
  put32(out, address);
  const std::size_t body = out.size() - 20 + 8;  // with the fingerprint
  out[2] = static_cast<std::uint8_t>(body >> 8);
  out[3] = static_cast<std::uint8_t>(body);
  const std::uint32_t fingerprint = crc32(out.data(), out.size()) ^ 0x5354554eu;
  put16(out, 0x8028);
  put16(out, 4);
  put32(out, fingerprint);
  return out;
}

// Answers on STUN_ADDRESS:STUN_PORT, each answer `delay` after its request.
class StunServer {
 public:
  explicit StunServer(std::chrono::milliseconds delay) : delay_(delay) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(STUN_PORT);
    inet_pton(AF_INET, STUN_ADDRESS, &a.sin_addr);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ADD_FAILURE() << "the STUN server cannot listen on " << STUN_ADDRESS;
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~StunServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int answered() const { return answered_; }

 private:
  struct Due {
    Clock::time_point at;
    std::vector<std::uint8_t> bytes;
    sockaddr_in to;
  };
  void run() {
    std::deque<Due> due;
    while (!stop_) {
      while (!due.empty() && due.front().at <= Clock::now()) {
        auto& d = due.front();
        sendto(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&d.to),
               sizeof d.to);
        ++answered_;
        due.pop_front();
      }
      pollfd in{fd_, POLLIN, 0};
      if (poll(&in, 1, 1) <= 0) continue;
      std::array<std::uint8_t, 1500> buffer;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      auto n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                        &length);
      if (n <= 0) continue;
      if (auto reply = binding_response(buffer.data(), static_cast<std::size_t>(n), from))
        due.push_back({Clock::now() + delay_, std::move(*reply), from});
    }
  }
  std::chrono::milliseconds delay_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// ---- the players ----------------------------------------------------------------

// One player's session, running in its home namespace.
class HomePeer {
 public:
  explicit HomePeer(const std::string& home, bool host, std::vector<std::string> extra = {})
      : process_(argv(home, host, std::move(extra))) {}

  void say(const std::string& line) { ASSERT_TRUE(process_.write_line(line)); }

  // The next line that starts with one of `words`: that word and the rest
  // of the line. Every line read is kept in `seen`.
  std::optional<std::pair<std::string, std::string>> await_any(
      const std::vector<std::string>& words, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto line = process_.await_line(10ms);
      if (!line) continue;
      seen.push_back(*line);
      for (const std::string& word : words) {
        if (line->rfind(word + " ", 0) == 0) return std::pair{word, line->substr(word.size() + 1)};
        if (*line == word) return std::pair{word, std::string()};
      }
    }
    return std::nullopt;
  }
  // The rest of the next line that starts with `word`.
  std::optional<std::string> await(const std::string& word, std::chrono::milliseconds limit) {
    auto got = await_any({word}, limit);
    if (!got) return std::nullopt;
    return got->second;
  }

  std::vector<std::string> seen;

 private:
  static std::vector<std::string> argv(const std::string& home, bool host,
                                       std::vector<std::string> extra) {
    std::vector<std::string> a{
        "/usr/bin/env",          "ip",      "netns", "exec", home, QV_NET_PEER,
        host ? "host" : "guest", stun_url()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  test::ChildProcess process_;
};

std::string seen_lines(const HomePeer& p) {
  std::string out;
  for (auto& l : p.seen) out += "  " + l.substr(0, 120) + "\n";
  return out;
}

class NatRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QV_NAT_ISOLATED"))
      GTEST_SKIP() << "needs the namespaces of tests/net/nat/run.sh";
  }
  void TearDown() override { EXPECT_TRUE(topology("down")); }

  // Callers assert on it: a test must not go on without its routers.
  static ::testing::AssertionResult topology(const std::string& args) {
    const std::string command = "bash " QV_NAT_TOPOLOGY " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return ::testing::AssertionFailure() << "cannot run " << command;
    std::string output;
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
    const int status = pclose(pipe);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << " failed (status " << status << "):\n"
                                         << output;
  }
};

// The room code from the creator, the answer from the host. Both carry the
// home's own and its router's address.
struct Codes {
  std::string offer, answer;
  Clock::time_point answered;
};

void expect_candidates(const std::string& code, const std::string& wan) {
  auto decoded = decode_connection_code(code);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const auto& sdp = decoded.value().description.sdp;
  EXPECT_NE(sdp.find(" typ host"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find(wan + " "), std::string::npos) << "no candidate of the router's address:\n"
                                                    << sdp;
}

Codes swap_codes(HomePeer& creator, HomePeer& host) {
  Codes c;
  creator.say("offer");
  auto offer = creator.await("code", EVENT_LIMIT);
  EXPECT_TRUE(offer) << "no room code:\n" << seen_lines(creator);
  if (!offer) return c;
  c.offer = *offer;
  expect_candidates(c.offer, "198.51.100.2");
  host.say("accept-offer " + c.offer);
  auto answer = host.await("code", EVENT_LIMIT);
  c.answered = Clock::now();
  EXPECT_TRUE(answer) << "no answer code:\n" << seen_lines(host);
  if (!answer) return c;
  c.answer = *answer;
  expect_candidates(c.answer, "203.0.113.2");
  return c;
}

// The creator pastes the answer `wait` after the host made it; the room
// forms and a chat line crosses each way.
void room_forms(std::chrono::seconds wait) {
  StunServer stun(0ms);
  HomePeer creator("qv-h1", false), host("qv-h2", true);
  Codes codes = swap_codes(creator, host);
  if (codes.answer.empty()) return;
  std::this_thread::sleep_until(codes.answered + wait);
  const auto pasted = Clock::now();
  creator.say("accept-answer " + codes.answer);
  ASSERT_TRUE(creator.await("connected", EVENT_LIMIT)) << "the creator never connected:\n"
                                                       << seen_lines(creator);
  std::printf("creator connected %.2f s after pasting an answer %lld s old\n",
              seconds_since(pasted), static_cast<long long>(wait.count()));
  ASSERT_TRUE(host.await("connected", EVENT_LIMIT)) << seen_lines(host);
  creator.say(R"(send {"type":"chat","username":"Tamu","text":"halo"})");
  auto at_host = host.await("message", EVENT_LIMIT);
  ASSERT_TRUE(at_host) << seen_lines(host);
  EXPECT_NE(at_host->find("halo"), std::string::npos);
  host.say(R"(send {"type":"chat","username":"Host","text":"hai"})");
  auto at_creator = creator.await("message", EVENT_LIMIT);
  ASSERT_TRUE(at_creator) << seen_lines(creator);
  EXPECT_NE(at_creator->find("hai"), std::string::npos);
}

// The routers forget an unanswered mapping after 5 s, so a check sent once
// early no longer opens the way for the late answer.
constexpr int UDP_TIMEOUT_S = 5;

TEST_F(NatRoom, ConeRoutersFormTheRoomAndCarryChatBothWays) {
  ASSERT_TRUE(topology("up cone " + std::to_string(UDP_TIMEOUT_S)));
  room_forms(0s);
}

// Routers that forget after 30 s, as Linux and most home routers do, and an
// answer pasted two minutes late: only the host's keep-opens, paced to that
// timeout and no faster, hold its router's way open that long.
constexpr int HOME_ROUTER_UDP_TIMEOUT_S = 30;

TEST_F(NatRoom, AnAnswerPastedLongAfterTheRoutersForgotStillConnects) {
  ASSERT_TRUE(topology("up cone " + std::to_string(HOME_ROUTER_UDP_TIMEOUT_S)));
  room_forms(std::chrono::seconds(4 * HOME_ROUTER_UDP_TIMEOUT_S));
}

// What a connection that could not be made says, up to its reason.
bool says_connection_failed(const std::string& status, bool is_host) {
  std::string text = connection_failed_text(is_host, "");
  return status.starts_with(text.substr(0, text.find('(')));
}

int threads(HomePeer& p) {
  p.say("threads");
  auto n = p.await("threads", EVENT_LIMIT);
  return n ? std::atoi(n->c_str()) : -1;
}

// Routers that give every destination a port of its own: no direct path
// exists, and both players are told so.
TEST_F(NatRoom, SymmetricRoutersTellBothPlayersTheConnectionFailed) {
  ASSERT_TRUE(topology("up symmetric " + std::to_string(UDP_TIMEOUT_S)));
  StunServer stun(0ms);
  // The host's answer waits 20 s here instead of minutes.
  const auto answer_wait = 20s;
  const std::vector<std::string> args{"15000", "20000"};
  HomePeer creator("qv-h1", false, args), host("qv-h2", true, args);
  const int idle_threads = threads(host);
  Codes codes = swap_codes(creator, host);
  if (codes.answer.empty()) return;
  const auto pasted = Clock::now();
  creator.say("accept-answer " + codes.answer);
  auto creator_told = creator.await("status", 20s);
  ASSERT_TRUE(creator_told) << seen_lines(creator);
  const double creator_took = seconds_since(pasted);
  EXPECT_TRUE(says_connection_failed(*creator_told, false)) << *creator_told;
  EXPECT_LE(creator_took, 15.0);
  auto host_told = host.await("status", answer_wait + 20s);
  ASSERT_TRUE(host_told) << seen_lines(host);
  const double host_took = seconds_since(codes.answered);
  EXPECT_TRUE(says_connection_failed(*host_told, true)) << *host_told;
  EXPECT_LE(host_took, std::chrono::duration<double>(answer_wait).count() + 2.0);
  std::printf("the creator was told %.1f s after pasting, the host %.1f s after its answer\n",
              creator_took, host_took);
  // Nothing of the failed connection keeps running on the host; its threads
  // wind down on their own, slowly on a loaded machine.
  int left = -1;
  for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(200ms))
    if ((left = threads(host)) <= idle_threads + 2) break;
  EXPECT_LE(left, idle_threads + 2) << "threads before the offer: " << idle_threads;
}

// A STUN server 60 ms away: the router's address comes last, just as the
// agent finishes gathering, which is when webrtcbin's own report of the end
// goes missing now and then. Every try must give its room code, long before
// the gathering limit. QV_NAT_GATHER_TRIES sets how many tries.
TEST_F(NatRoom, EveryRoomCodeComesWhenStunIsSlow) {
  ASSERT_TRUE(topology("up cone " + std::to_string(UDP_TIMEOUT_S)));
  StunServer stun(60ms);
  HomePeer creator("qv-h1", false, {"3000"});
  const char* asked_tries = std::getenv("QV_NAT_GATHER_TRIES");
  const int tries = asked_tries ? std::atoi(asked_tries) : 100;
  int lost = 0, without_router = 0;
  double slowest = 0;
  for (int i = 0; i < tries; ++i) {
    if (i > 0) creator.say("renew");
    creator.say("offer");
    const auto asked = Clock::now();
    // A gathering whose end went unseen runs into the limit: a status.
    auto got = creator.await_any({"code", "status"}, EVENT_LIMIT);
    if (!got || got->first != "code") {
      ++lost;
      std::printf("try %d: %s after %.2f s\n", i,
                  got ? ("status " + got->second).c_str() : "nothing", seconds_since(asked));
      continue;
    }
    slowest = std::max(slowest, seconds_since(asked));
    auto decoded = decode_connection_code(got->second);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // On a loaded machine the agent may give up on STUN: a code without the
    // router's address then, but a code all the same.
    without_router += decoded.value().description.sdp.find("198.51.100.2 ") == std::string::npos;
  }
  std::printf(
      "%d of %d room codes did not come, %d came without the router's address; "
      "the slowest took %.2f s\n",
      lost, tries, without_router, slowest);
  EXPECT_EQ(lost, 0);
  EXPECT_LT(without_router, tries);
}

}  // namespace
}  // namespace qv
