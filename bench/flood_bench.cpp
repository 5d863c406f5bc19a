// One guest floods the room with 4,000-byte chat lines, 1,700 a second,
// while another guest sits on a slow link (2 Mbit/s towards it, shaped with
// tc) or has hung (stopped with SIGSTOP), and a third keeps up. The guests
// are processes of their own, so the memory read is the hub's alone.
// Measures the hub's memory over the flood, when it lets the slow guest go
// and how far behind each guest fell.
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
#include "network/network_thread.hpp"
#include "platform/uuid.hpp"
#include "support/child_process.hpp"

namespace {

using namespace qv::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int RATE = 1700;
constexpr int SIZE = 4000;
const std::string TOO_SLOW =
    "Koneksi P2P dengan seorang pemain ditutup: data untuknya menumpuk melebihi batas "
    "(jaringannya terlalu lambat).";

// Traffic towards 127.0.0.2 leaves at 2 Mbit/s through a router queue of
// 100 packets; everything else on loopback is left as it is.
bool shape_slow_link() {
  const char* steps[] = {
      "tc qdisc add dev lo root handle 1: htb default 10",
      "tc class add dev lo parent 1: classid 1:10 htb rate 40gbit quantum 60000",
      "tc class add dev lo parent 1: classid 1:20 htb rate 2mbit ceil 2mbit",
      "tc qdisc add dev lo parent 1:20 pfifo limit 100",
      "tc filter add dev lo parent 1: protocol ip u32 match ip dst 127.0.0.2/32 flowid 1:20",
  };
  for (const char* step : steps)
    if (std::system((std::string(step) + " 2>/dev/null").c_str()) != 0) return false;
  return true;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Hub {
  explicit Hub(qv::NetSession s) : session(std::move(s)) {}
  qv::NetSession session;
  std::optional<Clock::time_point> let_go_at;
  std::vector<std::string> connected;
  std::vector<std::string> lost;
  std::optional<std::string> code;
  std::vector<std::string> faults;

  void pump() {
    for (;;) {
      auto r = session.events.try_recv();
      auto* e = std::get_if<qv::NetEvent>(&r);
      if (!e) return;
      if (auto* c = std::get_if<qv::ev::PeerConnected>(e)) connected.push_back(c->peer_id);
      if (auto* d = std::get_if<qv::ev::PeerDisconnected>(e)) lost.push_back(d->peer_id);
      if (auto* l = std::get_if<qv::ev::LocalCode>(e)) code = l->code;
      if (auto* s = std::get_if<qv::ev::Status>(e)) {
        if (s->text == TOO_SLOW && !let_go_at) let_go_at = Clock::now();
        if (s->text != TOO_SLOW) faults.push_back(s->text);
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
  // Messages received and the largest lag, in ms.
  std::pair<long, long> stats() {
    process->write_line("stats");
    long count = 0, lag = 0;
    if (auto line = await("stats ", 20s)) std::sscanf(line->c_str(), "stats %ld %ld", &count, &lag);
    return {count, lag};
  }
};

std::optional<Guest> join(Hub& hub, const char* binary, const std::string& name,
                          const std::string& address) {
  Guest g{qv::uuid_to_text(qv::uuid_new_random()), nullptr};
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

// One flood with the slow guest on the shaped link or hung; false when the
// room could not be made.
bool run_case(const char* binary, bool hung, long flood_seconds) {
  qv::NetworkOptions options;
  options.rtc = qv::rtc_loopback_options("");
  Hub hub{qv::start_network_with(true, qv::uuid_to_text(qv::uuid_new_random()), options)};
  auto flooder = join(hub, binary, "Banjir", "127.0.0.4");
  auto slow = join(hub, binary, "Lambat", "127.0.0.2");
  auto awake = join(hub, binary, "Sehat", "127.0.0.3");
  if (!flooder || !slow || !awake) {
    std::printf("  the room did not form\n");
    return false;
  }
  slow->process->write_line("quiet");
  awake->process->write_line("quiet");
  // Let the room settle before it is measured.
  hub.wait_until([] { return false; }, 500ms);
  const ProcessFigures at_open = read_process_figures();
  if (hung) slow->process->signal(SIGSTOP);

  const auto start = Clock::now();
  flooder->process->write_line("flood " + std::to_string(flood_seconds) + " " +
                               std::to_string(RATE) + " " + std::to_string(SIZE));
  long peak_kib = at_open.rss_kib;
  long flooded = -1;
  while (flooded < 0 && Clock::now() - start < std::chrono::seconds(flood_seconds + 30)) {
    hub.wait_until([] { return false; }, 100ms);
    peak_kib = std::max(peak_kib, read_process_figures().rss_kib);
    if (auto line = flooder->process->next_line(); line && line->starts_with("flooded "))
      flooded = std::atol(line->c_str() + 8);
  }
  // What is on its way still arrives.
  long awake_count = 0, awake_lag = 0;
  for (long last = -1; awake_count != last;) {
    last = awake_count;
    hub.wait_until([] { return false; }, 1s);
    std::tie(awake_count, awake_lag) = awake->stats();
  }
  const ProcessFigures at_end = read_process_figures();
  if (hung) slow->process->signal(SIGCONT);
  auto [slow_count, slow_lag] = slow->stats();

  std::printf("  flooder sent %ld lines of %d bytes in %ld s\n", flooded, SIZE, flood_seconds);
  std::printf("  hub memory: %.1f MiB at room open, peak %.1f (+%.1f), %.1f after\n",
              at_open.rss_kib / 1024.0, peak_kib / 1024.0, (peak_kib - at_open.rss_kib) / 1024.0,
              at_end.rss_kib / 1024.0);
  if (hub.let_go_at)
    std::printf("  slow guest let go %.2f s into the flood\n", seconds(*hub.let_go_at - start));
  else
    std::printf("  slow guest never let go\n");
  if (!hung)
    std::printf("  slow guest got %ld lines, at most %.2f s behind\n", slow_count,
                slow_lag / 1000.0);
  std::printf(
      "  guest that keeps up got %ld of %ld, at most %.2f s behind%s\n", awake_count, flooded,
      awake_lag / 1000.0,
      std::find(hub.lost.begin(), hub.lost.end(), awake->id) != hub.lost.end() ? " (let go)" : "");
  for (const auto& f : hub.faults) std::printf("  hub status: %s\n", f.c_str());

  for (Guest* g : {&*flooder, &*slow, &*awake}) {
    g->process->write_line("exit");
    if (!g->process->await_exit(20s)) g->process->kill_now();
  }
  hub.session.commands.send(qv::cmd::Close{});
  hub.wait_until([] { return false; }, 100ms);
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
  const bool shaped = shape_slow_link();
  std::printf(
      "flood bench: %d lines of %d bytes a second for %ld s, hub + 3 guests in processes "
      "of their own (loopback-only namespace, no STUN)\n",
      RATE, SIZE, flood_seconds);
  bool ok = true;
  if (shaped) {
    std::printf("slow guest on a 2 Mbit/s link:\n");
    ok = run_case(QV_HOSTILE_GUEST, false, flood_seconds) && ok;
  } else {
    std::printf("slow link left out: tc could not shape loopback here\n");
  }
  std::printf("slow guest hung:\n");
  ok = run_case(QV_HOSTILE_GUEST, true, flood_seconds) && ok;
  return ok ? 0 : 1;
}
