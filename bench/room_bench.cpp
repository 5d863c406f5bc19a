// A full room in one process: one hub and seven guests as real network
// sessions over WebRTC, every guest sending "player_state" at 10 Hz the way
// a match does. Measures how long each guest takes from asking for its room
// code to an open channel, how long a state takes guest -> hub -> guest, and
// whether any state is lost, reordered or doubled on the way; watches the
// process's memory and thread count over the run.
//
//   quelvar_room_bench [--seconds N]     N seconds of traffic (default 15)
//
// Nothing may leave the machine: the program moves itself into a network
// namespace of its own that holds only loopback, and ICE is pinned to
// 127.0.0.1 with no STUN server, so even where no namespace can be made the
// connections stay on loopback. Exit status 1 when a state went missing,
// came twice or out of order, or a session reported a fault.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "bench_support.hpp"
#include "network/game_messages.hpp"
#include "network/net_session.hpp"
#include "network/network_options.hpp"
#include "network/session_start.hpp"
#include "platform/uuid.hpp"

namespace {

using namespace qv::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int GUESTS = 7;
constexpr auto SEND_PERIOD = 100ms;  // a match sends its state every 0.1 s
constexpr auto CONNECT_LIMIT = 20s;
// After the senders stop: how long the last states may take to arrive.
constexpr auto DRAIN_LIMIT = 10s;

const Clock::time_point g_epoch = Clock::now();

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g_epoch).count());
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The sessions' options keep every candidate on 127.0.0.1 and ask no STUN
// server; the check guards against an edit that would loosen that.
bool keeps_to_loopback(const qv::NetworkOptions& o) {
  return o.rtc && o.rtc->local_addresses == std::vector<std::string>{"127.0.0.1"} &&
         o.rtc->stun_url_override && o.rtc->stun_url_override->empty();
}

// ---- delay histogram --------------------------------------------------------

// Fixed buckets so that a soak's own bookkeeping does not grow the memory it
// is watching: 5 us wide up to 0.5 s, then one overflow bucket.
class Histogram {
 public:
  static constexpr std::uint64_t BUCKET_NS = 5'000;
  static constexpr std::size_t BUCKETS = 100'000;

  Histogram() : counts_(BUCKETS + 1, 0) {}

  void add(std::uint64_t ns) {
    std::size_t i = std::min<std::uint64_t>(ns / BUCKET_NS, BUCKETS);
    ++counts_[i];
    ++total_;
    max_ns_ = std::max(max_ns_, ns);
  }
  std::uint64_t total() const { return total_; }
  double max_ms() const { return max_ns_ / 1e6; }
  // The upper edge of the bucket holding the q-quantile, capped by the max.
  double quantile_ms(double q) const {
    if (total_ == 0) return 0;
    auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(total_)));
    rank = std::max<std::uint64_t>(rank, 1);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      seen += counts_[i];
      if (seen >= rank) {
        if (i == BUCKETS) return max_ms();
        return std::min<std::uint64_t>((i + 1) * BUCKET_NS, max_ns_) / 1e6;
      }
    }
    return max_ms();
  }

 private:
  std::vector<std::uint32_t> counts_;
  std::uint64_t total_ = 0;
  std::uint64_t max_ns_ = 0;
};

// ---- order bookkeeping ------------------------------------------------------

// What one receiver has had from one sender. States come in order on a
// healthy room, so only gaps are remembered: memory stays flat.
struct Stream {
  std::uint64_t next = 0;        // every sequence number below it was seen or is a gap
  std::set<std::uint64_t> gaps;  // skipped over, not (yet) seen
  std::uint64_t received = 0;
  std::uint64_t reordered = 0;  // filled a gap: came after a later one
  std::uint64_t doubled = 0;

  void take(std::uint64_t seq) {
    ++received;
    if (seq == next) {
      ++next;
    } else if (seq > next) {
      for (std::uint64_t s = next; s < seq; ++s) gaps.insert(s);
      next = seq + 1;
    } else if (gaps.erase(seq)) {
      ++reordered;
    } else {
      ++doubled;
    }
  }
  std::uint64_t missing(std::uint64_t sent) const {
    return gaps.size() + (sent > next ? sent - next : 0);
  }
};

// ---- the room ---------------------------------------------------------------

// Wakes the driver when any session queues an event, so that arrival times
// are taken when the event is there, not at the next poll.
struct Waker {
  std::mutex mutex;
  std::condition_variable cv;
  bool pending = false;
  void ring() {
    {
      std::lock_guard lock(mutex);
      pending = true;
    }
    cv.notify_one();
  }
  void wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    cv.wait_until(lock, deadline, [&] { return pending; });
    pending = false;
  }
};

struct Peer {
  std::string name;
  qv::NetSession session;
  std::vector<std::string> codes;      // LocalCode texts, oldest first
  std::vector<std::string> connected;  // PeerConnected ids
  std::vector<Clock::time_point> connected_at;
  std::vector<std::string> faults;  // Status texts, peers lost during play
  bool closed = false;
  bool disconnected = false;  // the network thread has let go of every event sender
  std::uint64_t sent = 0;     // states this peer has sent
  std::uint64_t foreign = 0;  // messages that are no state of this room

  bool has_peer(const std::string& id) const {
    return std::find(connected.begin(), connected.end(), id) != connected.end();
  }
};

class Room {
 public:
  Room() : waker_(std::make_shared<Waker>()) {}

  void add(std::string name, bool is_host, qv::NetworkOptions options) {
    auto p = std::make_unique<Peer>();
    p->name = std::move(name);
    p->session = qv::start_network_with(is_host, qv::uuid_to_text(qv::uuid_new_random()),
                                        std::move(options));
    std::shared_ptr<Waker> w = waker_;  // outlives a ring already under way
    p->session.events.set_on_send([w] { w->ring(); });
    peers_.push_back(std::move(p));
  }
  Peer& peer(std::size_t i) { return *peers_[i]; }
  std::size_t size() const { return peers_.size(); }
  std::size_t index_of(std::string_view id) const {
    for (std::size_t i = 0; i < peers_.size(); ++i)
      if (peers_[i]->session.peer_id == id) return i;
    return peers_.size();
  }

  void send(std::size_t i, qv::NetCommand c) {
    if (peers_[i]->session.commands.send(std::move(c)))
      peers_[i]->faults.push_back("its network side has gone");
  }

  // Takes every queued event of every session.
  void pump() {
    for (std::size_t i = 0; i < peers_.size(); ++i) {
      Peer& p = *peers_[i];
      for (;;) {
        auto r = p.session.events.try_recv();
        if (auto* e = std::get_if<qv::NetEvent>(&r)) {
          handle(i, std::move(*e));
          continue;
        }
        p.disconnected = std::holds_alternative<qv::QueueDisconnected>(r);
        break;
      }
    }
  }

  // Pumps until the condition holds or the deadline passes; between the
  // two it sleeps until an event comes.
  template <class Cond>
  bool run_until(Cond cond, Clock::time_point deadline) {
    for (;;) {
      pump();
      if (cond()) return true;
      if (Clock::now() >= deadline) return false;
      waker_->wait_until(std::min(deadline, Clock::now() + 50ms));
    }
  }
  void wait_for_event(Clock::time_point deadline) { waker_->wait_until(deadline); }

  // From the first state sent to the end of the drain.
  bool in_play = false;
  // What each receiver had from each guest: [receiver][sender], the hub at 0.
  std::array<std::array<Stream, GUESTS + 1>, GUESTS + 1> streams{};
  // Guest -> the hub's game client.
  Histogram to_hub;
  // Guest -> hub -> another guest's game client.
  Histogram relayed;

 private:
  void handle(std::size_t i, qv::NetEvent e) {
    Peer& p = *peers_[i];
    if (auto* m = std::get_if<qv::ev::Message>(&e)) return take_state(i, m->value);
    if (auto* c = std::get_if<qv::ev::LocalCode>(&e)) p.codes.push_back(std::move(c->code));
    if (auto* c = std::get_if<qv::ev::PeerConnected>(&e)) {
      p.connected.push_back(c->peer_id);
      p.connected_at.push_back(Clock::now());
    }
    if (auto* d = std::get_if<qv::ev::PeerDisconnected>(&e); d && in_play)
      p.faults.push_back("lost peer " + d->peer_id + " during play");
    if (auto* s = std::get_if<qv::ev::Status>(&e)) p.faults.push_back("status: " + s->text);
    if (std::holds_alternative<qv::ev::Closed>(e)) p.closed = true;
  }

  void take_state(std::size_t receiver, const qv::JsonValue& v) {
    std::uint64_t arrived = now_ns();
    Peer& r = *peers_[receiver];
    auto member = [](const qv::JsonValue* o, std::string_view key) {
      return o ? qv::json_object_get(*o, key) : nullptr;
    };
    const qv::JsonValue* player = member(&v, "player");
    const qv::JsonValue* id = member(player, "id");
    const qv::JsonValue* seq = member(player, "seq");
    const qv::JsonValue* sent = member(player, "sent_ns");
    std::string_view id_text = id ? qv::json_as_str(*id).value_or("") : "";
    std::size_t sender = index_of(id_text);
    if (!seq || !sent || !qv::json_as_u64(*seq) || !qv::json_as_u64(*sent) || sender == 0 ||
        sender >= peers_.size() || sender == receiver) {
      ++r.foreign;
      return;
    }
    streams[receiver][sender].take(qv::json_as_u64(*seq).value_or(0));
    std::uint64_t sent_at = qv::json_as_u64(*sent).value_or(0);
    (receiver == 0 ? to_hub : relayed).add(arrived > sent_at ? arrived - sent_at : 0);
  }

  std::shared_ptr<Waker> waker_;
  std::vector<std::unique_ptr<Peer>> peers_;
};

struct Handshake {
  double code_ms = 0;    // CreateOffer -> the guest's room code
  double answer_ms = 0;  // the hub takes the code -> its answer code
  double open_ms = 0;    // the guest takes the answer -> both channel ends open
  double total_ms = 0;   // CreateOffer -> both ends open
};

// One guest joins the way players do it: its room code to the hub, the
// hub's answer back, then both ends of the channel open.
std::optional<Handshake> join(Room& room, std::size_t g) {
  Peer& hub = room.peer(0);
  Peer& guest = room.peer(g);
  const std::string& id = guest.session.peer_id;
  Clock::time_point deadline = Clock::now() + CONNECT_LIMIT;
  Handshake h;
  Clock::time_point t0 = Clock::now();
  room.send(g, qv::cmd::CreateOffer{id, guest.name, 1});
  if (!room.run_until([&] { return !guest.codes.empty() || !guest.faults.empty(); }, deadline) ||
      guest.codes.empty())
    return std::nullopt;
  Clock::time_point t1 = Clock::now();
  std::size_t answers = hub.codes.size();
  room.send(0, qv::cmd::AcceptOffer{guest.codes.back()});
  if (!room.run_until([&] { return hub.codes.size() > answers || !hub.faults.empty(); },
                      deadline) ||
      hub.codes.size() == answers)
    return std::nullopt;
  Clock::time_point t2 = Clock::now();
  room.send(g, qv::cmd::AcceptAnswer{hub.codes.back()});
  if (!room.run_until([&] { return guest.has_peer("host") && hub.has_peer(id); }, deadline))
    return std::nullopt;
  Clock::time_point t3 = std::max(guest.connected_at.back(), hub.connected_at.back());
  h.code_ms = ms_between(t0, t1);
  h.answer_ms = ms_between(t1, t2);
  h.open_ms = ms_between(t2, t3);
  h.total_ms = ms_between(t0, t3);
  return h;
}

// A guest's state as a match sends it, with its sequence number and send
// time inside "player" (the hub relays extra members as they are).
qv::JsonValue state_of(const Peer& p, std::uint64_t seq) {
  float t = static_cast<float>(seq) * 0.1f;
  qv::JsonValue v = qv::player_state_message(p.session.peer_id, p.name, 3.0f * std::sin(t), 1.7f,
                                             1.5f + 3.0f * std::cos(t), t, 0.0f, 100,
                                             static_cast<std::uint32_t>(seq / 50) * 100);
  v["player"]["seq"] = seq;
  v["player"]["sent_ns"] = now_ns();
  return v;
}

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--seconds N]   (N seconds of traffic, default 15)\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 15;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || seconds < 1) return usage(argv[0]);
    } else {
      return usage(argv[0]);
    }
  }

  qv::NetworkOptions options;
  options.rtc = qv::rtc_loopback_options("");
  Isolation iso = enter_loopback_namespace();
  if (iso == Isolation::Broken) {
    std::fprintf(stderr, "room bench: the new network namespace has no working loopback\n");
    return 2;
  }
  if (!keeps_to_loopback(options)) {
    std::fprintf(stderr, "room bench: refusing to run: ICE is not pinned to loopback\n");
    return 2;
  }
  const char* where = iso == Isolation::None
                          ? "no namespace could be made; ICE pinned to 127.0.0.1, no STUN"
                          : "loopback-only network namespace, ICE on 127.0.0.1, no STUN";
  std::printf("room bench: 1 hub + %d guests, %ld s of player states at 10 Hz (%s)\n", GUESTS,
              seconds, where);
  ProcessFigures at_start = read_process_figures();

  Room room;
  room.add("Hub", true, options);
  for (int g = 1; g <= GUESTS; ++g) room.add("Tamu_" + std::to_string(g), false, options);

  bool failed = false;
  std::printf("handshake (offer-to-open, ms): code / answer / open = total\n");
  for (std::size_t g = 1; g <= GUESTS; ++g) {
    auto h = join(room, g);
    if (!h) {
      std::printf("  guest %zu: did not connect within %lld s\n", g,
                  static_cast<long long>(CONNECT_LIMIT.count()));
      failed = true;
      break;
    }
    std::printf("  guest %zu: %7.1f / %6.1f / %6.1f = %7.1f\n", g, h->code_ms, h->answer_ms,
                h->open_ms, h->total_ms);
  }
  ProcessFigures at_open = read_process_figures();

  if (!failed) {
    room.in_play = true;
    Clock::time_point start = Clock::now();
    Clock::time_point stop = start + std::chrono::seconds(seconds);
    // Guests tick out of step with one another, as separate machines would.
    std::array<Clock::time_point, GUESTS + 1> next{};
    for (int g = 1; g <= GUESTS; ++g) next[g] = start + g * SEND_PERIOD / GUESTS;
    Clock::time_point report = start + 60s;
    for (;;) {
      Clock::time_point now = Clock::now();
      if (now >= stop) break;
      Clock::time_point soonest = stop;
      for (int g = 1; g <= GUESTS; ++g) {
        if (next[g] <= now) {
          Peer& p = room.peer(g);
          room.send(g, qv::cmd::Broadcast{state_of(p, p.sent++)});
          next[g] += SEND_PERIOD;
        }
        soonest = std::min(soonest, next[g]);
      }
      room.pump();
      if (seconds >= 120 && now >= report) {
        report += 60s;
        std::printf("  %4lld s: %llu states to the hub, %llu relayed; %s\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::seconds>(now - start).count()),
                    static_cast<unsigned long long>(room.to_hub.total()),
                    static_cast<unsigned long long>(room.relayed.total()),
                    describe(read_process_figures()).c_str());
        std::fflush(stdout);
      }
      room.wait_for_event(soonest);
    }

    // The senders have stopped; what is still on its way gets its time
    // before anything counts as lost.
    auto all_in = [&] {
      for (std::size_t r = 0; r < room.size(); ++r)
        for (std::size_t s = 1; s < room.size(); ++s)
          if (r != s && room.streams[r][s].missing(room.peer(s).sent) > 0) return false;
      return true;
    };
    Clock::time_point drained_from = Clock::now();
    bool complete = room.run_until(all_in, drained_from + DRAIN_LIMIT);
    double drain_ms = ms_between(drained_from, Clock::now());
    room.in_play = false;
    ProcessFigures at_end = read_process_figures();

    std::uint64_t sent = 0, expected = 0, received = 0, lost = 0, reordered = 0, doubled = 0,
                  foreign = 0;
    for (std::size_t s = 1; s < room.size(); ++s) {
      sent += room.peer(s).sent;
      expected += room.peer(s).sent * (room.size() - 1);
    }
    for (std::size_t r = 0; r < room.size(); ++r) {
      foreign += room.peer(r).foreign;
      for (std::size_t s = 1; s < room.size(); ++s) {
        if (r == s) continue;
        const Stream& st = room.streams[r][s];
        received += st.received;
        lost += st.missing(room.peer(s).sent);
        reordered += st.reordered;
        doubled += st.doubled;
      }
    }
    std::printf(
        "states: %llu sent, %llu deliveries expected, %llu received (drained %.1f ms after the "
        "senders stopped%s)\n",
        static_cast<unsigned long long>(sent), static_cast<unsigned long long>(expected),
        static_cast<unsigned long long>(received), drain_ms, complete ? "" : ", gave up waiting");
    std::printf("lost %llu, reordered %llu, doubled %llu, foreign %llu\n",
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(reordered),
                static_cast<unsigned long long>(doubled), static_cast<unsigned long long>(foreign));
    std::printf("delay guest -> hub:         p50 %.3f ms, p99 %.3f ms, max %.3f ms (%llu)\n",
                room.to_hub.quantile_ms(0.5), room.to_hub.quantile_ms(0.99), room.to_hub.max_ms(),
                static_cast<unsigned long long>(room.to_hub.total()));
    std::printf("delay guest -> hub -> guest: p50 %.3f ms, p99 %.3f ms, max %.3f ms (%llu)\n",
                room.relayed.quantile_ms(0.5), room.relayed.quantile_ms(0.99),
                room.relayed.max_ms(), static_cast<unsigned long long>(room.relayed.total()));
    std::printf("memory: start %s; room open %s; end of play %s (peak rss %.1f MiB)\n",
                describe(at_start).c_str(), describe(at_open).c_str(), describe(at_end).c_str(),
                at_end.peak_kib / 1024.0);
    if (lost || reordered || doubled || foreign || received != expected) failed = true;
  }

  // Guests leave first, then the hub; each thread ends once it has let go
  // of its event senders.
  for (std::size_t g = 1; g < room.size(); ++g) room.send(g, qv::cmd::Close{});
  room.send(0, qv::cmd::Close{});
  auto all_gone = [&] {
    for (std::size_t i = 0; i < room.size(); ++i)
      if (!room.peer(i).closed || !room.peer(i).disconnected) return false;
    return true;
  };
  if (!room.run_until(all_gone, Clock::now() + 15s)) {
    std::printf("closing: not every session ended within 15 s\n");
    failed = true;
  }
  // GStreamer's threads wind down just after the sessions have ended.
  ProcessFigures after_close = read_process_figures();
  for (Clock::time_point until = Clock::now() + 5s;
       after_close.threads > at_start.threads + 2 && Clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    after_close = read_process_figures();
  }
  std::printf("after close: %s\n", describe(after_close).c_str());

  for (std::size_t i = 0; i < room.size(); ++i)
    for (const std::string& f : room.peer(i).faults) {
      std::printf("fault on %s: %s\n", room.peer(i).name.c_str(), f.c_str());
      failed = true;
    }
  std::printf("%s\n", failed ? "FAILED" : "ok");
  return failed ? 1 : 0;
}
