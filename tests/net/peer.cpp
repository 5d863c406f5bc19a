// One player's session in a process of its own, so that it can run inside
// a network namespace of its own, be stopped or have its line cut alone. It
// turns lines on stdin into commands and events into lines on stdout:
//   in:  offer [NAME] | accept-offer CODE | accept-answer CODE | send JSON | close
//        renew (closes the session and starts a new one, as "COBA LAGI" does)
//        threads (how many threads the process has)
//        beat (from now on its player's state ten times a second, as in a match)
//        halt (no more states; says how many it has sent in all)
//   out: id ID | ready | code CODE | map N | connected ID NAME | disconnected ID |
//        message JSON | state ID SEQ AGE_MS HEARD_MS | status TEXT | closed |
//        threads N | halted N
// A state carries its sequence number (1, 2, ...) as the score and the
// sender's steady clock in ms, modulo 2^32, as the health: a receiver prints
// the sender's id, the number, how old the state was when it came and its
// own steady clock (CLOCK_MONOTONIC, which every process on the machine
// shares). Other messages are printed whole.
// It ends when stdin ends (the test has gone) or after "closed".
//   quelvar_net_peer host|guest STUN_URL [GATHER_MS [ANSWER_WAIT_MS]]
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

#include "network/game_messages.hpp"
#include "network/session_start.hpp"
#include "platform/json.hpp"
#include "platform/uuid.hpp"
#include "support/process_stats.hpp"

namespace {

using namespace std::chrono_literals;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "state ..." for a state sent by a beating peer, or nothing.
std::optional<std::string> state_line(const qv::JsonValue& value) {
  const auto type = qv::message_field_str(value, "type");
  const qv::JsonValue* player = qv::json_object_get(value, "player");
  if (!type || *type != "player_state" || player == nullptr) return std::nullopt;
  const auto id = qv::message_field_str(*player, "id");
  const auto seq = qv::message_field_u32(*player, "score");
  const auto sent = qv::message_field_u32(*player, "health");
  if (!id || !seq || !sent) return std::nullopt;
  const std::int64_t now = steady_ms();
  const auto age = static_cast<std::uint32_t>(now) - *sent;
  return "state " + std::string(*id) + " " + std::to_string(*seq) + " " + std::to_string(age) +
         " " + std::to_string(now);
}

// Prints one event; true once the session has ended.
bool report(qv::NetEvent& event) {
  bool ended = false;
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        namespace ev = qv::ev;
        if constexpr (std::is_same_v<E, ev::Ready>) {
          say("ready");
        } else if constexpr (std::is_same_v<E, ev::LocalCode>) {
          say("code " + e.code);
        } else if constexpr (std::is_same_v<E, ev::MapSelected>) {
          say("map " + std::to_string(e.map_id));
        } else if constexpr (std::is_same_v<E, ev::PeerConnected>) {
          say("connected " + e.peer_id + " " + e.name);
        } else if constexpr (std::is_same_v<E, ev::PeerDisconnected>) {
          say("disconnected " + e.peer_id);
        } else if constexpr (std::is_same_v<E, ev::Message>) {
          auto state = state_line(e.value);
          say(state ? *state : "message " + qv::json_write_compact(e.value));
        } else if constexpr (std::is_same_v<E, ev::Status>) {
          say("status " + e.text);
        } else if constexpr (std::is_same_v<E, ev::Closed>) {
          say("closed");
          ended = true;
        }
      },
      event);
  return ended;
}

// The argument after the command word, or "".
std::string rest(const std::string& line, std::string_view word) {
  return line.size() > word.size() ? line.substr(word.size() + 1) : "";
}

}  // namespace

int main(int argc, char** argv) {
  // A test that stops a player (SIGSTOP) and then dies would leave it
  // stopped for good, deaf to the end of its stdin.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: quelvar_net_peer host|guest STUN_URL [GATHER_MS [ANSWER_WAIT_MS]]\n");
    return 2;
  }
  const bool is_host = std::string(argv[1]) == "host";
  qv::NetworkOptions options;
  qv::RtcFactoryOptions rtc;
  rtc.stun_url_override = argv[2];  // every interface of the home, as the game gathers
  options.rtc = rtc;
  if (argc > 3) options.gather_timeout = std::chrono::milliseconds(std::atoi(argv[3]));
  if (argc > 4) {
    std::chrono::milliseconds wait(std::atoi(argv[4]));
    options.answer_wait = wait;
    options.rtc->ice_patience = wait;
  }
  std::string id = qv::uuid_to_text(qv::uuid_new_random());
  say("id " + id);
  qv::NetSession session = qv::start_network_with(is_host, id, options);

  std::string name = is_host ? "Host" : "Tamu";
  // The hub passes a state on only under the sender's own id and the name
  // its room code gave.
  std::uint32_t beats = 0;
  bool beating = false;
  auto next_beat = std::chrono::steady_clock::now();
  std::string pending;
  for (;;) {
    // Paced to a fixed schedule: after a stall the states missed go out at
    // once, numbered as ever.
    while (beating && std::chrono::steady_clock::now() >= next_beat) {
      next_beat += 100ms;
      const auto sent = static_cast<std::uint32_t>(steady_ms());
      if (session.commands.send(
              qv::cmd::Broadcast{qv::player_state_message(id, name, 0, 0, 0, 0, 0, sent, ++beats)}))
        say("gone");
    }
    for (;;) {
      auto got = session.events.try_recv();
      auto* event = std::get_if<qv::NetEvent>(&got);
      if (!event) break;
      if (report(*event)) return 0;
    }
    pollfd in{0, POLLIN, 0};
    if (poll(&in, 1, 2) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) return 0;  // the test has gone
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      qv::NetCommand command;
      if (line == "offer" || line.starts_with("offer ")) {
        if (line != "offer") name = rest(line, "offer");
        command = qv::cmd::CreateOffer{id, name, 2};
      } else if (line.starts_with("accept-offer ")) {
        command = qv::cmd::AcceptOffer{rest(line, "accept-offer")};
      } else if (line.starts_with("accept-answer ")) {
        command = qv::cmd::AcceptAnswer{rest(line, "accept-answer")};
      } else if (line.starts_with("send ")) {
        auto value = qv::json_parse(rest(line, "send"));
        if (!value) {
          say("bad-json");
          continue;
        }
        command = qv::cmd::Broadcast{std::move(value).value()};
      } else if (line == "close") {
        command = qv::cmd::Close{};
      } else if (line == "renew") {
        qv::send_close(session);
        id = qv::uuid_to_text(qv::uuid_new_random());
        say("id " + id);
        session = qv::start_network_with(is_host, id, options);
        continue;
      } else if (line == "beat") {
        if (!beating) next_beat = std::chrono::steady_clock::now();
        beating = true;
        continue;
      } else if (line == "halt") {
        beating = false;
        say("halted " + std::to_string(beats));
        continue;
      } else if (line == "threads") {
        say("threads " + std::to_string(qv::test::thread_count()));
        continue;
      } else {
        say("bad-command");
        continue;
      }
      if (session.commands.send(std::move(command))) say("gone");
    }
  }
}
