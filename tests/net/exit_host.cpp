// A room's host in a process of its own, ending the way the game does when
// its window closes: the session is dropped and the process waits only for
// the closes to go out before it exits. Lines on stdin and stdout, for each
// guest in turn:
//   in: a guest's room code         out: the answer code
//                                   out: "connected" once the guest is in
// and at the end:
//   in: "exit"                      out: "closed" (or "late"), then exit 0
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "network/session_start.hpp"
#include "platform/uuid.hpp"
#include "platform/webrtc.hpp"
#include "support/event_limit.hpp"

namespace {

using namespace std::chrono_literals;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The next event of kind T, within the tests' usual wait.
template <class T>
std::optional<T> await(qv::NetSession& session) {
  auto deadline = std::chrono::steady_clock::now() + qv::test::EVENT_LIMIT;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = session.events.try_recv();
    if (auto* e = std::get_if<qv::NetEvent>(&got)) {
      if (auto* t = std::get_if<T>(e)) return *t;
      if (auto* s = std::get_if<qv::ev::Status>(e)) say("status " + s->text);
      continue;
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

}  // namespace

int main() {
  qv::NetworkOptions options;
  options.rtc = qv::rtc_loopback_options();
  // Loopback gathers at once on an idle machine; the game's limit is for
  // real networks.
  options.gather_timeout = qv::test::EVENT_LIMIT;
  std::optional<qv::NetSession> session =
      qv::start_network_with(true, qv::uuid_to_text(qv::uuid_new_random()), options);
  std::string line;
  for (;;) {
    if (!std::getline(std::cin, line)) return 2;
    if (line == "exit") break;
    if (session->commands.send(qv::cmd::AcceptOffer{line})) return 2;
    auto answer = await<qv::ev::LocalCode>(*session);
    if (!answer) return 3;
    say(answer->code);
    if (!await<qv::ev::PeerConnected>(*session)) return 4;
    say("connected");
  }
  session.reset();
  say(qv::wait_for_session_closes() ? "closed" : "late");
  // Nothing after the wait may help the close along.
  _exit(0);
}
