// Rooms whose players' lines drop out, lose packets or die, and players
// whose machines hang. Every player is a process of its own (../peer.cpp) in
// the namespace run.sh makes, gathering on its two addresses; a player's line
// is cut by an nftables table of the test's own that drops the packets of
// that player's candidates, both ways. Each player sends its state ten times
// a second, numbered, and every receiver's numbers show whether anything was
// lost, reordered or doubled. The three rooms run side by side: most of each
// is waiting on a line or a timer.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "network/connection_code.hpp"
#include "support/child_process.hpp"
#include "support/event_limit.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::EVENT_LIMIT;

// Nothing answers there: gathering gives up on STUN at once.
constexpr const char* STUN_URL = "stun:10.77.0.1:3478";

// A state this old or younger is the room as it is now, not a backlog.
constexpr auto LIVE_AGE = 500ms;
// What the game promises: a peer that is gone for good is let go, and the
// others told, this long after its last packet at the latest.
constexpr auto GONE_LIMIT = 30s;
// What the report of a let-go takes to reach the test on a busy machine.
constexpr auto REPORT_SLACK = 1s;
// The longest a player on a clean line may go without hearing the host. A
// host that waited on a dark guest's line would be silent as long as that
// line is dark, 5 s and more here; a sanitizer build on a busy machine takes
// a second or two to pass on what a guest back from 15 s in the dark owed.
constexpr auto CLEAN_SILENCE = 3s;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string fmt(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// ---- the lines ------------------------------------------------------------------

struct Endpoint {
  std::string address;
  std::uint16_t port = 0;
};

// The UDP candidates of a connection code's description.
std::vector<Endpoint> candidates_of(const std::string& code) {
  std::vector<Endpoint> out;
  auto decoded = decode_connection_code(code);
  if (!decoded.ok()) {
    ADD_FAILURE() << decoded.error();
    return out;
  }
  std::istringstream sdp(decoded.value().description.sdp);
  for (std::string line; std::getline(sdp, line);) {
    if (!line.starts_with("a=candidate:")) continue;
    // foundation component transport priority address port typ type
    std::istringstream fields(line);
    std::string foundation, component, transport, priority, address;
    unsigned port = 0;
    if (fields >> foundation >> component >> transport >> priority >> address >> port &&
        (transport == "UDP" || transport == "udp"))
      out.push_back({address, static_cast<std::uint16_t>(port)});
  }
  return out;
}

// Runs a shell command, feeding it `input`; true when it succeeded.
bool run(const std::string& command, const std::string& input = "") {
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) return false;
  std::fputs(input.c_str(), pipe);
  return pclose(pipe) == 0;
}

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
  pclose(pipe);
  return out;
}

// A player's line cut at its candidates, both ways: every packet dropped, or
// `percent` of them at random. The line is back once the table is gone. The
// rules name each candidate's address and port, which only that player's
// socket holds: no other player's packets are touched.
class Cut {
 public:
  Cut(std::string table, const std::vector<Endpoint>& ends, int percent = 100)
      : table_(std::move(table)) {
    EXPECT_FALSE(ends.empty()) << table_ << ": no candidates to cut";
    const std::string chance =
        percent < 100 ? " numgen random mod 100 lt " + std::to_string(percent) : "";
    std::string rules =
        "table inet " + table_ + " {\n  chain out {\n    type filter hook output priority 0;\n";
    for (const Endpoint& e : ends) {
      const std::string family = e.address.find(':') == std::string::npos ? "ip" : "ip6";
      const std::string port = std::to_string(e.port);
      rules += "    " + family + " saddr " + e.address + " udp sport " + port + chance +
               " counter drop\n";
      rules += "    " + family + " daddr " + e.address + " udp dport " + port + chance +
               " counter drop\n";
    }
    rules += "  }\n}\n";
    up_ = run("nft -f -", rules);
    EXPECT_TRUE(up_) << "nft refused:\n" << rules;
  }
  Cut(const Cut&) = delete;
  Cut& operator=(const Cut&) = delete;
  ~Cut() { lift(); }

  // Ends the cut, keeping what it dropped; the time it ended.
  Clock::time_point lift() {
    if (up_) {
      read_counters();
      EXPECT_TRUE(run("nft delete table inet " + table_)) << table_;
      up_ = false;
      lifted_ = Clock::now();
    }
    return lifted_;
  }
  // Packets dropped {from the player, to it}, as counted until now or the lift.
  std::pair<long, long> dropped() {
    if (up_) read_counters();
    return dropped_;
  }

 private:
  void read_counters() {
    std::istringstream listing(output_of("nft list table inet " + table_));
    dropped_ = {0, 0};
    for (std::string line; std::getline(listing, line);) {
      const auto at = line.find("counter packets ");
      if (at == std::string::npos) continue;
      const long n = std::atol(line.c_str() + at + 16);
      (line.find(" sport ") != std::string::npos ? dropped_.first : dropped_.second) += n;
    }
  }
  std::string table_;
  bool up_ = false;
  Clock::time_point lifted_;
  std::pair<long, long> dropped_{0, 0};
};

// ---- the players ----------------------------------------------------------------

struct Heard {
  std::uint32_t seq = 0;
  Clock::duration age{};
  Clock::time_point at;  // when the receiver had it
};

class Player {
 public:
  Player(bool host, std::string name)
      : name_(std::move(name)), process_({QV_NET_PEER, host ? "host" : "guest", STUN_URL}) {
    auto id = await("id", EVENT_LIMIT);
    if (!id) ADD_FAILURE() << name_ << " never said its id";
    id_ = id.value_or("?");
  }

  const std::string& name() const { return name_; }
  const std::string& id() const { return id_; }
  void say(const std::string& line) { EXPECT_TRUE(process_.write_line(line)) << name_; }
  void hang() { process_.signal(SIGSTOP); }

  // Takes in every line the process has printed so far.
  void pump() {
    while (auto line = process_.next_line()) take(*line);
  }
  // The rest of the first line starting with `word` not yet claimed.
  std::optional<std::string> await(std::string_view word, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      pump();
      for (auto it = unclaimed_.begin(); it != unclaimed_.end(); ++it) {
        if (it->first != word) continue;
        std::string rest = std::move(it->second);
        unclaimed_.erase(it);
        return rest;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }

  // What it heard from each sender, by id.
  std::map<std::string, std::vector<Heard>> heard;
  // When it said each peer (an id, or "host") had left.
  std::map<std::string, Clock::time_point> gone;
  std::map<std::string, std::string> connected;  // id to name
  std::vector<std::string> statuses;
  std::optional<std::uint32_t> halted;
  // Its candidates, from every code it made.
  std::vector<Endpoint> endpoints;

  // What it said about its room, for a failure's message.
  std::string told() const {
    std::string out;
    for (const auto& s : statuses) out += "\n  status " + s;
    for (const auto& [who, at] : gone) {
      auto name = connected.find(who);
      out += "\n  disconnected " + (name != connected.end() ? name->second : who);
    }
    return out;
  }

 private:
  void take(const std::string& line) {
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "state") {
      std::istringstream fields(rest);
      std::string from;
      std::uint32_t seq = 0;
      long long age = 0, at = 0;
      if (fields >> from >> seq >> age >> at)
        heard[from].push_back({seq, std::chrono::milliseconds(age),
                               Clock::time_point(std::chrono::milliseconds(at))});
    } else if (word == "disconnected") {
      gone.emplace(rest, Clock::now());
    } else if (word == "connected") {
      const auto gap = rest.find(' ');
      connected[rest.substr(0, gap)] = gap == std::string::npos ? "" : rest.substr(gap + 1);
    } else if (word == "status") {
      statuses.push_back(rest);
    } else if (word == "halted") {
      halted = static_cast<std::uint32_t>(std::atol(rest.c_str()));
    } else {
      unclaimed_.emplace_back(word, rest);
    }
  }

  std::string name_, id_;
  test::ChildProcess process_;
  std::deque<std::pair<std::string, std::string>> unclaimed_;
};

// The first state at or after `from`, and the first that was live then.
struct Return {
  std::optional<Clock::time_point> first, live;
};
Return heard_again(const std::vector<Heard>& heard, Clock::time_point from) {
  Return r;
  for (const Heard& h : heard) {
    if (h.at < from) continue;
    if (!r.first) r.first = h.at;
    if (h.age <= LIVE_AGE) {
      r.live = h.at;
      break;
    }
  }
  return r;
}

// The longest stretch of [from, to] in which nothing was heard, and when
// it began.
struct Silence {
  Clock::duration length{};
  Clock::time_point from;
  std::string after(Clock::time_point start) const {
    return fmt("%.2f s", seconds(length)) + fmt(" (from %.1f s on)", seconds(from - start));
  }
};
Silence longest_silence(const std::vector<Heard>& heard, Clock::time_point from,
                        Clock::time_point to) {
  Silence longest{{}, from};
  Clock::time_point last = from;
  for (const Heard& h : heard) {
    if (h.at < from) continue;
    if (h.at > to) break;
    if (h.at - last > longest.length) longest = {h.at - last, last};
    last = h.at;
  }
  if (to - last > longest.length) longest = {to - last, last};
  return longest;
}

std::size_t heard_within(const std::vector<Heard>& heard, Clock::time_point from,
                         Clock::time_point to) {
  return static_cast<std::size_t>(std::count_if(
      heard.begin(), heard.end(), [&](const Heard& h) { return h.at >= from && h.at <= to; }));
}

// Empty when the states came numbered 1, 2, 3, ... up to `sent`, or with
// no count up to wherever they stop: none lost, reordered or doubled.
std::string sequence_fault(const std::vector<Heard>& heard, std::optional<std::uint32_t> sent) {
  std::uint32_t next = 1;
  for (const Heard& h : heard) {
    if (h.seq != next)
      return "after " + std::to_string(next - 1) + " came " + std::to_string(h.seq);
    ++next;
  }
  if (sent && next - 1 != *sent)
    return "heard " + std::to_string(next - 1) + " of " + std::to_string(*sent);
  return "";
}

// ---- a room -----------------------------------------------------------------------

// When the player said `who` (an id, or "host") had left; none when it never did.
std::optional<Clock::time_point> told_gone(const Player& p, const std::string& who) {
  auto it = p.gone.find(who);
  if (it == p.gone.end()) return std::nullopt;
  return it->second;
}

std::string after(std::optional<Clock::time_point> t, Clock::time_point from) {
  return t ? fmt("%.2f s", seconds(*t - from)) : "never";
}

bool within(std::optional<Clock::time_point> t, Clock::time_point from, Clock::duration bound) {
  return t && *t - from <= bound;
}

class Room {
 public:
  // The host and its guests, each guest let in as the game does it: its room
  // code pasted at the host, the host's answer pasted back.
  Room(std::string label, const std::vector<std::string>& guest_names) : label_(std::move(label)) {
    host_ = std::make_unique<Player>(true, "Host");
    for (const std::string& name : guest_names) {
      auto guest = std::make_unique<Player>(false, name);
      guest->say("offer " + name);
      auto offer = guest->await("code", EVENT_LIMIT);
      if (!offer) {
        ADD_FAILURE() << label_ << ": no room code from " << name << guest->told();
        return;
      }
      guest->endpoints = candidates_of(*offer);
      host_->say("accept-offer " + *offer);
      auto answer = host_->await("code", EVENT_LIMIT);
      if (!answer) {
        ADD_FAILURE() << label_ << ": no answer for " << name << host_->told();
        return;
      }
      for (const Endpoint& e : candidates_of(*answer)) host_->endpoints.push_back(e);
      guest->say("accept-answer " + *answer);
      guests_.push_back(std::move(guest));
    }
    formed_ = wait_until(
        [&] {
          for (auto& g : guests_)
            if (!host_->connected.contains(g->id()) || !g->connected.contains("host")) return false;
          return true;
        },
        EVENT_LIMIT);
    EXPECT_TRUE(formed_) << label_ << ": not every guest got in" << host_->told();
  }

  bool formed() const { return formed_; }
  Player& host() { return *host_; }
  Player& guest(std::size_t i) { return *guests_.at(i); }
  std::vector<Player*> players() {
    std::vector<Player*> all{host_.get()};
    for (auto& g : guests_) all.push_back(g.get());
    return all;
  }

  void pump() {
    for (Player* p : players()) p->pump();
  }
  // Waits for `done`, taking in every player's lines meanwhile.
  bool wait_until(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      pump();
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
  void pass_until(Clock::time_point t) {
    wait_until([&] { return Clock::now() >= t; }, t - Clock::now() + 1s);
  }

  // Those of `senders` that begin sending their states, until every other
  // player has heard each of them.
  void beat(const std::vector<Player*>& senders) {
    for (Player* p : senders) p->say("beat");
    EXPECT_TRUE(wait_until(
        [&] {
          for (Player* s : senders)
            for (Player* r : players())
              if (r != s && r->heard[s->id()].empty()) return false;
          return true;
        },
        EVENT_LIMIT))
        << label_ << ": the states never went round";
  }
  // Stops them and waits until every other player has heard all they sent,
  // or the limit.
  void halt(const std::vector<Player*>& senders, Clock::duration limit) {
    for (Player* p : senders) {
      p->halted.reset();
      p->say("halt");
    }
    if (!wait_until(
            [&] {
              return std::all_of(senders.begin(), senders.end(),
                                 [](Player* p) { return p->halted; });
            },
            EVENT_LIMIT)) {
      ADD_FAILURE() << label_ << ": a player never said how many states it sent";
      return;
    }
    wait_until(
        [&] {
          for (Player* s : senders)
            for (Player* r : players())
              if (r != s && r->heard[s->id()].size() < *s->halted) return false;
          return true;
        },
        limit);
  }
  // Every one of `receivers` heard each sender's states once and in order,
  // all of them when the sender has said how many.
  void expect_every_state_once_in_order(const std::vector<Player*>& senders,
                                        const std::vector<Player*>& receivers) {
    std::string faults;
    for (Player* s : senders)
      for (Player* r : receivers) {
        if (r == s) continue;
        const std::string fault = sequence_fault(r->heard[s->id()], s->halted);
        if (!fault.empty()) faults += "\n  " + r->name() + " from " + s->name() + ": " + fault;
      }
    EXPECT_TRUE(faults.empty()) << label_ << ": states lost, reordered or doubled:" << faults;
  }
  // Neither the host nor the guest said the other had left.
  void expect_stayed(Player& guest) {
    const auto let_go = told_gone(*host_, guest.id());
    EXPECT_FALSE(let_go) << label_ << ": the host let " << guest.name() << " go "
                         << after(let_go, since_) << " into the trouble" << host_->told();
    const auto left = told_gone(guest, "host");
    EXPECT_FALSE(left) << label_ << ": " << guest.name() << " left the room " << after(left, since_)
                       << " into the trouble" << guest.told();
  }

  void start_clock() { since_ = Clock::now(); }
  Clock::time_point since() const { return since_; }

  // Figures worth keeping, printed together at the end.
  void note(const std::string& line) { notes_ += "  " + line + "\n"; }
  ~Room() {
    std::printf("room %s, %.0f s:\n%s", label_.c_str(), seconds(Clock::now() - began_),
                notes_.c_str());
  }

 private:
  std::string label_;
  std::unique_ptr<Player> host_;
  std::vector<std::unique_ptr<Player>> guests_;
  bool formed_ = false;
  Clock::time_point began_ = Clock::now(), since_ = began_;
  std::string notes_;
};

// ---- the rooms ----------------------------------------------------------------------

// One guest on a clean line; four whose lines go dark both ways for 2, 5,
// 10 and 15 s, all from the same moment; two that lose 5 % and 20 % of their
// packets for a minute. Every guest stays, nothing anyone sends is lost, and
// the clean guest hears the host throughout.
void guests_lines_drop_out_or_lose_packets() {
  Room room("A (guests' lines)",
            {"Awas", "Padam2", "Padam5", "Padam10", "Padam15", "Hilang5", "Hilang20"});
  if (!room.formed()) return;
  Player& host = room.host();
  Player& clean = room.guest(0);
  const std::vector<Player*> all = room.players();
  room.beat(all);

  struct Dark {
    Player& guest;
    std::chrono::seconds length;
    std::unique_ptr<Cut> cut;
    Clock::time_point back;
  };
  std::vector<Dark> dark;
  const std::chrono::seconds lengths[] = {2s, 5s, 10s, 15s};
  for (std::size_t i = 0; i < std::size(lengths); ++i)
    dark.push_back({room.guest(1 + i), lengths[i], nullptr, {}});
  struct Lossy {
    Player& guest;
    int percent;
    std::unique_ptr<Cut> cut;
  };
  std::vector<Lossy> lossy;
  lossy.push_back({room.guest(5), 5, nullptr});
  lossy.push_back({room.guest(6), 20, nullptr});
  constexpr auto LOSS_LENGTH = 60s;

  room.start_clock();
  const auto start = room.since();
  for (Dark& d : dark)
    d.cut = std::make_unique<Cut>("qv_dark_" + d.guest.name(), d.guest.endpoints);
  for (Lossy& l : lossy)
    l.cut = std::make_unique<Cut>("qv_loss_" + l.guest.name(), l.guest.endpoints, l.percent);
  for (Dark& d : dark) {
    room.pass_until(start + d.length);
    d.back = d.cut->lift();
  }
  room.pass_until(start + LOSS_LENGTH);
  for (Lossy& l : lossy) l.cut->lift();
  const auto loss_end = Clock::now();

  // By now each dark guest should long hear the live room again, and the
  // host hear it.
  room.wait_until(
      [&] {
        return std::all_of(dark.begin(), dark.end(), [&](Dark& d) {
          return heard_again(d.guest.heard[host.id()], d.back).live &&
                 heard_again(host.heard[d.guest.id()], d.back).live;
        });
      },
      30s);
  const auto end = Clock::now();
  room.halt(all, 30s);
  room.expect_every_state_once_in_order(all, all);

  for (Dark& d : dark) {
    SCOPED_TRACE(d.guest.name());
    room.expect_stayed(d.guest);
    const auto [from_guest, to_guest] = d.cut->dropped();
    EXPECT_GT(from_guest, 0) << "nothing it sent was dropped";
    EXPECT_GT(to_guest, 0) << "nothing sent to it was dropped";
    const Return guest_hears = heard_again(d.guest.heard[host.id()], d.back);
    const Return host_hears = heard_again(host.heard[d.guest.id()], d.back);
    room.note("dark " + std::to_string(d.length.count()) + " s: after its return it hears " +
              "the live room in " + after(guest_hears.live, d.back) + " (the first state in " +
              after(guest_hears.first, d.back) + "), the host hears it live in " +
              after(host_hears.live, d.back) + " (first " + after(host_hears.first, d.back) +
              "); dropped " + std::to_string(from_guest) + " packets from it, " +
              std::to_string(to_guest) + " to it");
    // A short drop-out is over for the players almost as soon as it is over
    // for the line; after a long one SCTP's backed-off timer may wait a while.
    // The host, which serves the whole room, may take a moment longer to
    // work through what the guest owed it before it hears the guest live:
    // its side is held to the guest's first state.
    const auto bound = d.length <= 5s ? Clock::duration(3s) : Clock::duration(30s);
    EXPECT_TRUE(within(guest_hears.live, d.back, bound))
        << "it heard the live room " << after(guest_hears.live, d.back) << " after its return";
    EXPECT_TRUE(within(host_hears.first, d.back, bound))
        << "the host heard it again " << after(host_hears.first, d.back) << " after its return";
    EXPECT_TRUE(within(host_hears.live, d.back, 30s))
        << "the host heard it live " << after(host_hears.live, d.back) << " after its return";
  }

  for (Lossy& l : lossy) {
    SCOPED_TRACE(l.guest.name());
    room.expect_stayed(l.guest);
    const auto [from_guest, to_guest] = l.cut->dropped();
    EXPECT_GT(from_guest, 0) << "nothing it sent was lost";
    EXPECT_GT(to_guest, 0) << "nothing sent to it was lost";
    const auto& heard = l.guest.heard[host.id()];
    const double minute = seconds(loss_end - start);
    const double rate = static_cast<double>(heard_within(heard, start, loss_end)) / minute;
    const double host_rate =
        static_cast<double>(heard_within(host.heard[l.guest.id()], start, loss_end)) / minute;
    room.note(std::to_string(l.percent) + " % loss for " + fmt("%.0f s", minute) + ": it heard " +
              fmt("%.2f", rate) + " host states a second, the longest silence " +
              longest_silence(heard, start, loss_end).after(start) + "; the host heard " +
              fmt("%.2f", host_rate) + " of its states a second; dropped " +
              std::to_string(from_guest) + " packets from it, " + std::to_string(to_guest) +
              " to it");
    EXPECT_GE(rate, 9.0) << "host states a second while its line lost packets";
  }

  const auto silence = longest_silence(clean.heard[host.id()], start, end);
  room.note("the clean guest's longest silence from the host: " + silence.after(start));
  room.expect_stayed(clean);
  EXPECT_LE(silence.length, CLEAN_SILENCE) << "the clean guest stopped hearing the host";
}

// The host's line goes dark for 10 s: every guest stays and the room goes
// on. Then it goes dark for good, and each side is told the other has left.
void hosts_line_drops_out_then_dies() {
  Room room("B (the host's line)", {"Satu", "Dua"});
  if (!room.formed()) return;
  Player& host = room.host();
  const std::vector<Player*> all = room.players();
  const std::vector<Player*> guests{&room.guest(0), &room.guest(1)};
  room.beat(all);

  room.start_clock();
  Clock::time_point back;
  {
    Cut cut("qv_dark_host", host.endpoints);
    room.pass_until(room.since() + 10s);
    back = cut.lift();
    const auto [from_host, to_host] = cut.dropped();
    EXPECT_GT(from_host, 0) << "nothing the host sent was dropped";
    EXPECT_GT(to_host, 0) << "nothing sent to the host was dropped";
  }
  room.wait_until(
      [&] {
        return std::all_of(guests.begin(), guests.end(), [&](Player* g) {
          return heard_again(g->heard[host.id()], back).live &&
                 heard_again(host.heard[g->id()], back).live;
        });
      },
      30s);
  for (Player* g : guests) {
    const Return guest_hears = heard_again(g->heard[host.id()], back);
    const Return host_hears = heard_again(host.heard[g->id()], back);
    room.note("host dark 10 s: after its return " + g->name() + " hears it live in " +
              after(guest_hears.live, back) + " (first " + after(guest_hears.first, back) +
              "), it hears " + g->name() + " live in " + after(host_hears.live, back));
    EXPECT_TRUE(within(guest_hears.live, back, 30s))
        << g->name() << " heard the host again " << after(guest_hears.live, back) << " later";
    EXPECT_TRUE(within(host_hears.live, back, 30s))
        << "the host heard " << g->name() << " again " << after(host_hears.live, back) << " later";
  }
  room.halt(all, 30s);
  room.expect_every_state_once_in_order(all, all);
  for (Player* g : guests) room.expect_stayed(*g);
  if (!host.gone.empty() ||
      std::any_of(guests.begin(), guests.end(), [](Player* g) { return !g->gone.empty(); })) {
    room.note("the room broke up while the host's line was dark: nothing left to die");
    return;
  }

  // Now for good.
  room.beat(all);
  Cut cut("qv_dead_host", host.endpoints);
  const auto died = Clock::now();
  room.wait_until(
      [&] {
        return std::all_of(guests.begin(), guests.end(), [&](Player* g) {
          return told_gone(*g, "host") && told_gone(host, g->id());
        });
      },
      GONE_LIMIT + 15s);
  const auto [from_host, to_host] = cut.dropped();
  EXPECT_GT(from_host, 0) << "nothing the dead host sent was dropped";
  EXPECT_GT(to_host, 0) << "nothing sent to the dead host was dropped";
  for (Player* g : guests) {
    const auto guest_told = told_gone(*g, "host");
    const auto host_told = told_gone(host, g->id());
    room.note("host dark for good: " + g->name() + " was told " + after(guest_told, died) +
              " later, the host told of it " + after(host_told, died) + " later");
    EXPECT_TRUE(within(guest_told, died, GONE_LIMIT + REPORT_SLACK))
        << g->name() << " was told the host left " << after(guest_told, died) << " later";
    EXPECT_TRUE(within(host_told, died, GONE_LIMIT + REPORT_SLACK))
        << "the host was told " << g->name() << " left " << after(host_told, died) << " later";
  }
}

// One guest's line goes dark for good and another's machine hangs; then the
// host's machine hangs. Each is let go and the others told within the
// limit, while those still there keep playing: one guest that sends its
// state, and one that only listens, which can learn that its host is gone
// from the transport alone.
void dead_peers_are_let_go() {
  Room room("C (peers gone for good)", {"Awas", "Diam", "Padam", "Beku"});
  if (!room.formed()) return;
  Player& host = room.host();
  Player& playing = room.guest(0);
  Player& silent = room.guest(1);
  Player& dark = room.guest(2);
  Player& hung = room.guest(3);
  room.beat({&host, &playing, &dark, &hung});

  room.start_clock();
  const auto start = room.since();
  Cut cut("qv_dead_guest", dark.endpoints);
  hung.hang();
  room.wait_until(
      [&] {
        return told_gone(host, dark.id()) && told_gone(host, hung.id()) && told_gone(dark, "host");
      },
      GONE_LIMIT + 15s);
  const auto settled = Clock::now();
  const auto [from_dark, to_dark] = cut.dropped();
  EXPECT_GT(from_dark, 0) << "nothing the dead guest sent was dropped";
  EXPECT_GT(to_dark, 0) << "nothing sent to the dead guest was dropped";
  const auto limit = GONE_LIMIT + REPORT_SLACK;
  const auto dark_gone = told_gone(host, dark.id());
  const auto hung_gone = told_gone(host, hung.id());
  const auto dark_told = told_gone(dark, "host");
  room.note("guest dark for good: the host let it go " + after(dark_gone, start) +
            " later, the guest was told the host left " + after(dark_told, start) + " later");
  room.note("guest hung: the host let it go " + after(hung_gone, start) + " later");
  EXPECT_TRUE(within(dark_gone, start, limit))
      << "the host let a guest whose line died go " << after(dark_gone, start) << " later";
  EXPECT_TRUE(within(hung_gone, start, limit))
      << "the host let a guest that hung go " << after(hung_gone, start) << " later";
  EXPECT_TRUE(within(dark_told, start, limit))
      << "a guest whose line died was told " << after(dark_told, start) << " later";
  for (Player* p : {&playing, &silent}) room.expect_stayed(*p);
  const auto silence = longest_silence(playing.heard[host.id()], start, settled);
  room.note("meanwhile the playing guest's longest silence from the host: " + silence.after(start));
  EXPECT_LE(silence.length, CLEAN_SILENCE) << "the guest still playing stopped hearing the host";
  room.expect_every_state_once_in_order({&host, &playing}, {&host, &playing, &silent});

  host.hang();
  const auto hung_host = Clock::now();
  room.wait_until([&] { return told_gone(playing, "host") && told_gone(silent, "host"); },
                  GONE_LIMIT + 15s);
  const auto playing_told = told_gone(playing, "host");
  const auto silent_told = told_gone(silent, "host");
  room.note("host hung: the playing guest was told " + after(playing_told, hung_host) +
            " later, the silent one " + after(silent_told, hung_host) + " later");
  EXPECT_TRUE(within(playing_told, hung_host, limit))
      << "a guest whose host hung was told " << after(playing_told, hung_host) << " later";
  EXPECT_TRUE(within(silent_told, hung_host, limit))
      << "a guest that only listens was told its host hung " << after(silent_told, hung_host)
      << " later";
}

class Lines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QV_LINES_ISOLATED"))
      GTEST_SKIP() << "needs the namespace of tests/net/lines/run.sh";
    // A player that crashed fails its room instead of ending the test at
    // the next line written to it.
    std::signal(SIGPIPE, SIG_IGN);
  }
};

// QV_LINES_ROOMS (say "AC") runs only those rooms, for trying one alone.
TEST_F(Lines, RoomsRideOutDropOutsAndLossAndLetTheDeadGo) {
  const char* only = std::getenv("QV_LINES_ROOMS");
  const std::vector<std::pair<char, void (*)()>> rooms{{'A', guests_lines_drop_out_or_lose_packets},
                                                       {'B', hosts_line_drops_out_then_dies},
                                                       {'C', dead_peers_are_let_go}};
  const auto began = Clock::now();
  std::vector<std::thread> running;
  for (const auto& [letter, body] : rooms)
    if (only == nullptr || std::string_view(only).find(letter) != std::string_view::npos)
      running.emplace_back([body] {
        // A room that cannot start its players fails alone.
        try {
          body();
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      });
  for (auto& t : running) t.join();
  std::printf("the rooms took %.0f s side by side\n", seconds(Clock::now() - began));
}

}  // namespace
}  // namespace qv
