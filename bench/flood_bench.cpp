// One guest floods the room with 4,000-byte chat lines, 1,700 a second,
// while the hub sends its state ten times a second and another guest sits on
// an ordinary 8 Mbit/s home line, or on a slow link (2 Mbit/s towards it,
// shaped with tc) or has hung (stopped with SIGSTOP) beside a third that
// keeps up. The guests are processes of their own, so the memory read is
// the hub's alone. Measures the hub's memory over the flood, whom it lets
// go and when, and how far behind each guest fell.
//
// Then a full room whose hub's upload is 2 Mbit/s, a home line's: six
// guests play honestly (sessions in this process) while the seventh sends
// chat lines just under the most it may; whom the hub lets go, and how
// many of the hub's states each honest guest heard and how late.
//
//   quelvar_flood_bench [--seconds N]   N seconds of flood (default 5)
//
// The program moves itself into a network namespace of its own that holds
// only loopback; every candidate is on 127.0.0.x and no STUN server is
// asked. Without a namespace it does not run: shaping would touch the
// machine's own loopback. Exit status 1 when the room could not be made.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench_support.hpp"
#include "network/session_start.hpp"
#include "platform/uuid.hpp"
#include "support/child_process.hpp"
#include "support/narrow_uplink.hpp"

namespace {

using namespace qv::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int RATE = 1700;
constexpr int SIZE = 4000;
const std::string TOO_SLOW =
    "Koneksi P2P dengan seorang pemain ditutup: data untuknya menumpuk melebihi batas "
    "(jaringannya terlalu lambat).";
const std::string FLOODS =
    "Koneksi P2P dengan seorang pemain ditutup: ia mengirim data jauh melebihi batas "
    "permainan (membanjiri room).";

// Traffic towards 127.0.0.2 leaves at 2 Mbit/s and towards 127.0.0.5 at
// 8 Mbit/s, each through a router queue of 100 packets; everything else on
// loopback is left as it is.
bool shape_links() {
  const char* steps[] = {
      "tc qdisc add dev lo root handle 1: htb default 10",
      "tc class add dev lo parent 1: classid 1:10 htb rate 40gbit quantum 60000",
      "tc class add dev lo parent 1: classid 1:20 htb rate 2mbit ceil 2mbit",
      "tc qdisc add dev lo parent 1:20 pfifo limit 100",
      "tc filter add dev lo parent 1: protocol ip u32 match ip dst 127.0.0.2/32 flowid 1:20",
      "tc class add dev lo parent 1: classid 1:30 htb rate 8mbit ceil 8mbit",
      "tc qdisc add dev lo parent 1:30 pfifo limit 100",
      "tc filter add dev lo parent 1: protocol ip u32 match ip dst 127.0.0.5/32 flowid 1:30",
  };
  for (const char* step : steps)
    if (std::system((std::string(step) + " 2>/dev/null").c_str()) != 0) return false;
  return true;
}

void unshape_links() { (void)std::system("tc qdisc del dev lo root 2>/dev/null"); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Hub {
  explicit Hub(qv::NetSession s) : session(std::move(s)) {}
  qv::NetSession session;
  std::optional<Clock::time_point> too_slow_at, flooder_let_go_at;
  std::vector<std::string> connected;
  std::vector<std::string> lost;
  std::vector<Clock::time_point> lost_times;
  std::optional<std::string> code;

  std::optional<Clock::time_point> lost_at(const std::string& id) const {
    auto it = std::find(lost.begin(), lost.end(), id);
    if (it == lost.end()) return std::nullopt;
    return lost_times[static_cast<std::size_t>(it - lost.begin())];
  }
  std::vector<std::string> faults;

  void pump() {
    for (;;) {
      auto r = session.events.try_recv();
      auto* e = std::get_if<qv::NetEvent>(&r);
      if (!e) return;
      if (auto* c = std::get_if<qv::ev::PeerConnected>(e)) connected.push_back(c->peer_id);
      if (auto* d = std::get_if<qv::ev::PeerDisconnected>(e)) {
        lost.push_back(d->peer_id);
        lost_times.push_back(Clock::now());
      }
      if (auto* l = std::get_if<qv::ev::LocalCode>(e)) code = l->code;
      if (auto* s = std::get_if<qv::ev::Status>(e)) {
        if (s->text == TOO_SLOW && !too_slow_at) too_slow_at = Clock::now();
        if (s->text == FLOODS && !flooder_let_go_at) flooder_let_go_at = Clock::now();
        if (s->text != TOO_SLOW && s->text != FLOODS) faults.push_back(s->text);
      }
    }
  }
  template <class Cond>
  bool wait_until(Cond cond, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      pump();
      if (cond()) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
};

struct Guest {
  std::string id;
  std::string name;
  std::unique_ptr<qv::test::ChildProcess> process;

  // The first line that starts with `prefix`, skipping others.
  std::optional<std::string> await(const std::string& prefix, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto line = process->await_line(10ms);
      if (line && line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }
  struct Stats {
    long messages = 0, lag_ms = 0, states = 0;
  };
  // Messages received, the largest lag and the hub's states among them.
  Stats stats() {
    process->write_line("stats");
    Stats s;
    if (auto line = await("stats ", 20s))
      std::sscanf(line->c_str(), "stats %ld %ld %ld", &s.messages, &s.lag_ms, &s.states);
    return s;
  }
};

std::optional<Guest> join(Hub& hub, const char* binary, const std::string& name,
                          const std::string& address) {
  Guest g{qv::uuid_to_text(qv::uuid_new_random()), name, nullptr};
  g.process = std::make_unique<qv::test::ChildProcess>(
      std::vector<std::string>{binary, g.id, name, address});
  auto offer = g.process->await_line(30s);
  if (!offer) return std::nullopt;
  hub.code.reset();
  hub.session.commands.send(qv::cmd::AcceptOffer{*offer});
  if (!hub.wait_until([&] { return hub.code.has_value(); }, 30s)) return std::nullopt;
  g.process->write_line(*hub.code);
  if (!g.await("open", 30s)) return std::nullopt;
  if (!hub.wait_until(
          [&] {
            return std::find(hub.connected.begin(), hub.connected.end(), g.id) !=
                   hub.connected.end();
          },
          30s))
    return std::nullopt;
  return g;
}

enum class Role { Floods, KeepsUp, Hangs };
struct Seat {
  const char* name;
  const char* address;  // a shaped one for a slow link
  Role role;
};

// The hub's own state, as the game sends it ten times a second, with the
// time it left for the guests' lag.
qv::JsonValue hub_state(const std::string& id) {
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count();
  return qv::JsonValue{{"type", "player_state"},
                       {"player", qv::JsonValue{{"id", id}, {"name", "Host"}}},
                       {"mark", "t=" + std::to_string(ms) + " "}};
}

// One flood with the others seated as told; false when the room could not
// be made.
bool run_case(const char* binary, const std::vector<Seat>& seats, long flood_seconds) {
  qv::NetworkOptions options;
  options.rtc = qv::rtc_loopback_options("");
  Hub hub{qv::start_network_with(true, qv::uuid_to_text(qv::uuid_new_random()), options)};
  std::vector<Guest> guests;
  for (const Seat& seat : seats) {
    auto g = join(hub, binary, seat.name, seat.address);
    if (!g) {
      std::printf("  the room did not form\n");
      return false;
    }
    guests.push_back(std::move(*g));
  }
  Guest* flooder = nullptr;
  for (std::size_t i = 0; i < seats.size(); ++i) {
    if (seats[i].role == Role::Floods)
      flooder = &guests[i];
    else
      guests[i].process->write_line("quiet");
  }
  // Let the room settle before it is measured.
  hub.wait_until([] { return false; }, 500ms);
  const ProcessFigures at_open = read_process_figures();
  for (std::size_t i = 0; i < seats.size(); ++i)
    if (seats[i].role == Role::Hangs) guests[i].process->signal(SIGSTOP);
  const auto hung_at = Clock::now();

  const auto start = Clock::now();
  flooder->process->write_line("flood " + std::to_string(flood_seconds) + " " +
                               std::to_string(RATE) + " " + std::to_string(SIZE));
  long peak_kib = at_open.rss_kib;
  long flooded = -1;
  long states = 0;
  auto tick = [&] {
    hub.session.commands.send(qv::cmd::Broadcast{hub_state(hub.session.peer_id)});
    ++states;
    hub.wait_until([] { return false; }, 100ms);
    peak_kib = std::max(peak_kib, read_process_figures().rss_kib);
  };
  while (flooded < 0 && Clock::now() - start < std::chrono::seconds(flood_seconds + 30)) {
    tick();
    if (auto line = flooder->process->next_line(); line && line->starts_with("flooded "))
      flooded = std::atol(line->c_str() + 8);
  }
  // The room plays on until each hung guest has been let go, once its
  // consent lapsed some 30 s after its last packet; what is on its way to the
  // others still arrives.
  auto hung_stay = [&] {
    for (std::size_t i = 0; i < seats.size(); ++i)
      if (seats[i].role == Role::Hangs && !hub.lost_at(guests[i].id)) return true;
    return false;
  };
  const auto after_flood = Clock::now();
  while (Clock::now() - after_flood < 6s || (hung_stay() && Clock::now() - start < 45s)) tick();
  std::vector<Guest::Stats> got(guests.size());
  for (std::size_t i = 0; i < seats.size(); ++i) {
    if (seats[i].role != Role::KeepsUp) continue;
    for (long last = -1; got[i].messages != last;) {
      last = got[i].messages;
      hub.wait_until([] { return false; }, 1s);
      got[i] = guests[i].stats();
    }
  }
  const ProcessFigures at_end = read_process_figures();
  for (std::size_t i = 0; i < seats.size(); ++i) {
    if (seats[i].role != Role::Hangs) continue;
    guests[i].process->signal(SIGCONT);
    got[i] = guests[i].stats();
    // A channel let go while its guest hung closes once the guest answers.
    hub.wait_until(
        [&] { return std::find(hub.lost.begin(), hub.lost.end(), guests[i].id) != hub.lost.end(); },
        10s);
  }

  std::printf("  flooder sent %ld lines of %d bytes in %ld s\n", flooded, SIZE, flood_seconds);
  std::printf("  hub memory: %.1f MiB at room open, peak %.1f (+%.1f), %.1f after\n",
              at_open.rss_kib / 1024.0, peak_kib / 1024.0, (peak_kib - at_open.rss_kib) / 1024.0,
              at_end.rss_kib / 1024.0);
  if (hub.flooder_let_go_at)
    std::printf("  flooder let go %.2f s into the flood\n",
                seconds(*hub.flooder_let_go_at - start));
  if (hub.too_slow_at)
    std::printf("  a guest let go as too slow %.2f s into the flood\n",
                seconds(*hub.too_slow_at - start));
  for (std::size_t i = 0; i < seats.size(); ++i)
    if (auto at = hub.lost_at(guests[i].id); at && seats[i].role == Role::Hangs)
      std::printf("  %s let go %.2f s after it hung\n", seats[i].name, seconds(*at - hung_at));
  for (std::size_t i = 0; i < seats.size(); ++i) {
    const bool lost = std::find(hub.lost.begin(), hub.lost.end(), guests[i].id) != hub.lost.end();
    if (seats[i].role == Role::Floods) {
      std::printf("  %s (floods): %s\n", seats[i].name, lost ? "let go" : "stays");
      continue;
    }
    std::printf(
        "  %s (%s, %s): %s, got %ld messages, %ld of the hub's %ld states, at most %.2f s "
        "behind\n",
        seats[i].name, seats[i].role == Role::Hangs ? "hung" : "keeps up", seats[i].address,
        lost ? "let go" : "stays", got[i].messages, got[i].states, states, got[i].lag_ms / 1000.0);
  }
  for (const auto& f : hub.faults) std::printf("  hub status: %s\n", f.c_str());

  for (Guest& g : guests) {
    g.process->write_line("exit");
    if (!g.process->await_exit(20s)) g.process->kill_now();
  }
  hub.session.commands.send(qv::cmd::Close{});
  hub.wait_until([] { return false; }, 100ms);
  return true;
}

// The full room on the narrow uplink, for `play`.
bool run_narrow_uplink(long play) {
  const auto share = qv::test::allowance(6);
  const auto pace = qv::test::top_of_allowance(share);
  const qv::test::FloodPace overrun{static_cast<long>(2 * share.messages_per_second), pace.size, 0};
  std::printf("  the seventh guest: a burst of %ld lines of %zu bytes, then %ld a second\n",
              pace.burst, pace.size, pace.rate);
  auto room = qv::test::run_narrow_uplink_room(QV_HOSTILE_GUEST, "2mbit",
                                               std::chrono::seconds(play), pace, overrun);
  if (!room) {
    std::printf("  left out: %s\n", room.error().c_str());
    return false;
  }
  long let_go = 0;
  for (const auto& h : room->honest) let_go += h.let_go;
  std::printf(
      "  it sent %ld lines and was %s; honest guests let go: %ld of %zu (%ld status lines)\n",
      room->flooded, room->flooder_let_go ? "let go" : "kept", let_go, room->honest.size(),
      room->too_slow);
  for (std::size_t i = 0; i < room->honest.size(); ++i) {
    const auto& h = room->honest[i];
    std::printf(
        "  honest guest %zu: %s, heard %ld of the hub's %ld states in play (%ld in all), "
        "at most %.2f s late\n",
        i + 1, h.let_go ? "let go" : "stays", h.heard_in_play, room->hub_states, h.heard,
        h.largest_lag_ms / 1000.0);
  }
  for (const auto& f : room->other_statuses) std::printf("  hub status: %s\n", f.c_str());
  if (room->overrun_let_go_after)
    std::printf("  then at %ld lines a second it was let go after %.2f s\n", overrun.rate,
                *room->overrun_let_go_after);
  else if (!room->flooder_let_go)
    std::printf("  then at %ld lines a second it was never let go\n", overrun.rate);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long flood_seconds = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--seconds") flood_seconds = std::max(1L, std::atol(argv[i + 1]));
  const Isolation iso = enter_loopback_namespace();
  if (iso != Isolation::Entered) {
    std::printf("flood bench: left out, no loopback-only network namespace of its own here\n");
    return iso == Isolation::Broken ? 2 : 0;
  }
  const bool shaped = shape_links();
  std::printf(
      "flood bench: %d lines of %d bytes a second for %ld s, the hub's state 10 a second, "
      "guests in processes of their own (loopback-only namespace, no STUN)\n",
      RATE, SIZE, flood_seconds);
  bool ok = true;
  if (shaped) {
    std::printf("honest guest on an 8 Mbit/s line:\n");
    ok = run_case(QV_HOSTILE_GUEST,
                  {{"Banjir", "127.0.0.4", Role::Floods}, {"Rumah", "127.0.0.5", Role::KeepsUp}},
                  flood_seconds) &&
         ok;
    std::printf("slow guest on a 2 Mbit/s link:\n");
    ok = run_case(QV_HOSTILE_GUEST,
                  {{"Banjir", "127.0.0.4", Role::Floods},
                   {"Lambat", "127.0.0.2", Role::KeepsUp},
                   {"Sehat", "127.0.0.3", Role::KeepsUp}},
                  flood_seconds) &&
         ok;
  } else {
    std::printf("shaped links left out: tc could not shape loopback here\n");
  }
  std::printf("slow guest hung:\n");
  ok = run_case(QV_HOSTILE_GUEST,
                {{"Banjir", "127.0.0.4", Role::Floods},
                 {"Beku", "127.0.0.2", Role::Hangs},
                 {"Sehat", "127.0.0.3", Role::KeepsUp}},
                flood_seconds) &&
       ok;
  if (shaped) {
    unshape_links();
    std::printf("full room, the hub's upload shaped to 2 Mbit/s, %ld s of play:\n", flood_seconds);
    ok = run_narrow_uplink(flood_seconds) && ok;
  }
  return ok ? 0 : 1;
}
