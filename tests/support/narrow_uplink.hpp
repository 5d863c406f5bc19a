// A full room whose hub sends through a narrow uplink: the hub and six honest
// guests as sessions in this process, each sending its state ten times a
// second, and a seventh guest (the hostile guest's process) sending chat
// lines at a pace it is given. What the hub sends from its candidate ports
// on loopback is shaped with tc, so it must run in a network namespace of
// its own. Shared by the test that asserts it and by the flood benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "network/connection_code.hpp"
#include "network/game_messages.hpp"
#include "network/send_budget.hpp"
#include "network/session_start.hpp"
#include "platform/result.hpp"
#include "platform/uuid.hpp"
#include "support/child_process.hpp"
#include "support/event_limit.hpp"

namespace qv::test {

// The UDP ports of a code's candidates.
inline std::vector<std::uint16_t> candidate_ports(const std::string& code) {
  std::vector<std::uint16_t> ports;
  auto decoded = decode_connection_code(code);
  if (!decoded) return ports;
  std::istringstream sdp(decoded->description.sdp);
  for (std::string line; std::getline(sdp, line);) {
    if (!line.starts_with("a=candidate:")) continue;
    std::istringstream fields(line);
    std::string foundation, component, transport, priority, address;
    unsigned port = 0;
    fields >> foundation >> component >> transport >> priority >> address >> port;
    if (fields && (transport == "UDP" || transport == "udp") && port > 0 && port < 65536)
      ports.push_back(static_cast<std::uint16_t>(port));
  }
  return ports;
}

// Everything sent from the hub's ports on loopback leaves through one htb
// class of `rate`, behind a router queue of 100 packets; the rest of
// loopback is left as it is. Only inside a namespace of the caller's own:
// it shapes the namespace's loopback.
class HubUplink {
 public:
  static std::unique_ptr<HubUplink> shape(const std::string& rate) {
    auto uplink = std::unique_ptr<HubUplink>(new HubUplink);
    const std::string steps[] = {
        "tc qdisc add dev lo root handle 1: htb default 10",
        "tc class add dev lo parent 1: classid 1:10 htb rate 40gbit quantum 60000",
        "tc class add dev lo parent 1: classid 1:20 htb rate " + rate + " ceil " + rate,
        "tc qdisc add dev lo parent 1:20 pfifo limit 100",
    };
    for (const auto& step : steps)
      if (!run(step)) return nullptr;
    return uplink;
  }
  HubUplink(const HubUplink&) = delete;
  HubUplink& operator=(const HubUplink&) = delete;
  ~HubUplink() { run("tc qdisc del dev lo root"); }

  bool add_port(std::uint16_t port) {
    return run(
        "tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip protocol 17 0xff "
        "match ip sport " +
        std::to_string(port) + " 0xffff flowid 1:20");
  }

 private:
  HubUplink() = default;
  static bool run(const std::string& step) {
    return std::system((step + " >/dev/null 2>&1").c_str()) == 0;
  }
};

// How the seventh guest sends: a burst at once, then `rate` lines a second,
// each of `size` bytes.
struct FloodPace {
  long rate = 0;
  std::size_t size = 0;
  long burst = 0;
};

// What one guest may send a hub that passes it on to `copies` others: the
// lesser of its own budget and its share of what the hub relays for it.
inline SendBudgetLimits allowance(std::size_t copies) {
  const double n = static_cast<double>(std::max<std::size_t>(copies, 1));
  const auto& own = GUEST_SEND_BUDGET;
  const auto& relayed = GUEST_RELAY_BUDGET;
  return {std::min(own.messages_per_second, relayed.messages_per_second / n),
          std::min(own.message_burst, relayed.message_burst / n),
          std::min(own.bytes_per_second, relayed.bytes_per_second / n),
          std::min(own.byte_burst, relayed.byte_burst / n)};
}

// Just under the most one guest may send a hub: lines of the size at which
// both of its budget's limits run out together, at 95 % of its rate, after
// 95 % of its burst.
inline FloodPace top_of_allowance(const SendBudgetLimits& limits) {
  const double size = limits.bytes_per_second / limits.messages_per_second;
  const double burst = std::min(limits.message_burst, limits.byte_burst / size);
  return {static_cast<long>(0.95 * limits.messages_per_second), static_cast<std::size_t>(size),
          static_cast<long>(0.95 * burst)};
}

struct NarrowRoomFigures {
  struct Honest {
    std::string id;
    long heard = 0;          // the hub's states
    long heard_in_play = 0;  // of them, those heard by half a second after play
    long largest_lag_ms = 0;
    bool let_go = false;
  };
  std::vector<Honest> honest;
  long hub_states = 0;
  long flooded = -1;  // lines the seventh guest sent
  bool flooder_let_go = false;
  // Once it went on past its allowance: how long until it was let go.
  std::optional<double> overrun_let_go_after;
  long too_slow = 0;  // the hub's status lines letting a slow guest go
  std::vector<std::string> other_statuses;
};

namespace narrow_room {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline const std::string TOO_SLOW =
    "Koneksi P2P dengan seorang pemain ditutup: data untuknya menumpuk melebihi batas "
    "(jaringannya terlalu lambat).";
inline const std::string FLOODS =
    "Koneksi P2P dengan seorang pemain ditutup: ia mengirim data jauh melebihi batas "
    "permainan (membanjiri room).";

inline long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Member {
  Member(NetSession s, std::string n) : session(std::move(s)), name(std::move(n)) {}
  NetSession session;
  std::string name;
  std::optional<std::string> code;
  std::vector<std::string> connected, lost;
  NarrowRoomFigures::Honest* figures = nullptr;  // an honest guest's
  std::string hub_id;
  bool closed = false;
  bool heard_floods = false;  // the hub's status letting a flooding guest go

  // Once the figures are taken (`counting` false), only who left.
  void pump(NarrowRoomFigures& room, bool is_hub, bool in_play, bool counting) {
    for (;;) {
      auto r = session.events.try_recv();
      auto* e = std::get_if<NetEvent>(&r);
      if (!e) return;
      if (auto* c = std::get_if<ev::LocalCode>(e)) code = c->code;
      if (auto* c = std::get_if<ev::PeerConnected>(e)) connected.push_back(c->peer_id);
      if (auto* d = std::get_if<ev::PeerDisconnected>(e)) lost.push_back(d->peer_id);
      if (std::holds_alternative<ev::Closed>(*e)) closed = true;
      if (auto* s = std::get_if<ev::Status>(e); s && is_hub) {
        heard_floods = heard_floods || s->text == FLOODS;
        if (!counting || s->text == FLOODS) continue;
        if (s->text == TOO_SLOW)
          ++room.too_slow;
        else
          room.other_statuses.push_back(s->text);
      }
      auto* m = std::get_if<ev::Message>(e);
      if (!m || !figures || !counting) continue;
      const JsonValue* player = json_object_get(m->value, "player");
      const JsonValue* id = player ? json_object_get(*player, "id") : nullptr;
      const JsonValue* sent = player ? json_object_get(*player, "sent_ms") : nullptr;
      if (!id || json_as_str(*id) != std::optional<std::string_view>(hub_id)) continue;
      ++figures->heard;
      figures->heard_in_play += in_play;
      if (sent)
        figures->largest_lag_ms = std::max(
            figures->largest_lag_ms, now_ms() - static_cast<long>(json_as_f64(*sent).value_or(0)));
    }
  }
};

inline bool has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace narrow_room

// Six honest guests and one that sends at `pace` for `play`, the hub's
// uplink shaped to `rate`; then, once the figures are taken, the seventh at
// `overrun` for up to OVERRUN_LIMIT. The text of what failed when the room
// could not be made.
inline constexpr std::chrono::seconds OVERRUN_LIMIT{15};
inline Result<NarrowRoomFigures> run_narrow_uplink_room(const std::string& hostile_guest,
                                                        const std::string& rate,
                                                        std::chrono::seconds play, FloodPace pace,
                                                        std::optional<FloodPace> overrun) {
  using namespace narrow_room;
  constexpr int HONEST = 6;
  auto uplink = HubUplink::shape(rate);
  if (!uplink) return make_err("tc could not shape loopback");
  NetworkOptions options;
  options.rtc = rtc_loopback_options("");
  options.gather_timeout = EVENT_LIMIT;

  NarrowRoomFigures room;
  room.honest.resize(HONEST);
  std::vector<std::unique_ptr<Member>> members;  // the hub first
  auto add = [&](bool is_host, std::string name) -> Member& {
    members.push_back(std::make_unique<Member>(
        start_network_with(is_host, uuid_to_text(uuid_new_random()), options), std::move(name)));
    return *members.back();
  };
  Member& hub = add(true, "Host");
  bool in_play = false, counting = true;
  auto pump = [&] {
    for (std::size_t i = 0; i < members.size(); ++i)
      members[i]->pump(room, i == 0, in_play, counting);
  };
  auto wait_until = [&](auto cond, Clock::duration limit) {
    for (const auto deadline = Clock::now() + limit;;) {
      pump();
      if (cond()) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  };
  // The hub's answer to a room code; its ports go through the uplink
  // before the guest hears the answer.
  auto answer = [&](const std::string& offer) -> std::optional<std::string> {
    hub.code.reset();
    hub.session.commands.send(cmd::AcceptOffer{offer});
    if (!wait_until([&] { return hub.code.has_value(); }, EVENT_LIMIT)) return std::nullopt;
    const auto ports = candidate_ports(*hub.code);
    if (ports.empty()) return std::nullopt;
    for (auto port : ports)
      if (!uplink->add_port(port)) return std::nullopt;
    return hub.code;
  };

  for (int i = 0; i < HONEST; ++i) {
    Member& g = add(false, "Tamu" + std::to_string(i + 1));
    g.figures = &room.honest[i];
    g.hub_id = hub.session.peer_id;
    g.figures->id = g.session.peer_id;
    g.session.commands.send(cmd::CreateOffer{g.session.peer_id, g.name, 0});
    if (!wait_until([&] { return g.code.has_value(); }, EVENT_LIMIT))
      return make_err(g.name + " made no room code");
    auto reply = answer(*g.code);
    if (!reply) return make_err("the hub did not answer " + g.name + " on a port it could shape");
    g.session.commands.send(cmd::AcceptAnswer{*reply});
    if (!wait_until([&] { return has(g.connected, "host") && has(hub.connected, g.figures->id); },
                    EVENT_LIMIT))
      return make_err(g.name + " did not join");
  }
  const std::string flooder_id = uuid_to_text(uuid_new_random());
  ChildProcess flooder({hostile_guest, flooder_id, "Banjir"});
  auto offer = flooder.await_line(EVENT_LIMIT);
  if (!offer) return make_err("the seventh guest made no room code");
  auto reply = answer(*offer);
  if (!reply) return make_err("the hub did not answer the seventh guest");
  flooder.write_line(*reply);
  if (flooder.await_line(EVENT_LIMIT) != std::optional<std::string>("open") ||
      !wait_until([&] { return has(hub.connected, flooder_id); }, EVENT_LIMIT))
    return make_err("the seventh guest did not join");
  flooder.write_line("quiet");

  // Every member's state ten times a second, as a match sends it; a tick
  // that comes late is not made up for, as the game's is not.
  auto state = [&](Member& m) {
    JsonValue v =
        player_state_message(m.session.peer_id, m.name, 1.5f, 1.7f, -2.25f, 0.5f, 0.0f, 100, 0);
    if (&m == &hub) v["player"]["sent_ms"] = static_cast<double>(now_ms());
    m.session.commands.send(cmd::Broadcast{std::move(v)});
  };
  in_play = true;
  flooder.write_line("flood " + std::to_string(play.count()) + " " + std::to_string(pace.rate) +
                     " " + std::to_string(pace.size) + " " + std::to_string(pace.burst));
  const auto start = Clock::now();
  for (auto next = start; Clock::now() - start < play;) {
    for (auto& m : members) state(*m);
    ++room.hub_states;
    next = std::max(next + 100ms, Clock::now());
    wait_until([] { return false; }, next - Clock::now());
  }
  // A state sent in the last tick is still on its way.
  wait_until([] { return false; }, 500ms);
  in_play = false;
  for (auto end = Clock::now() + EVENT_LIMIT; room.flooded < 0 && Clock::now() < end;) {
    pump();
    if (auto line = flooder.await_line(10ms); line && line->starts_with("flooded "))
      room.flooded = std::atol(line->c_str() + 8);
  }
  wait_until(
      [&] {
        for (auto& h : room.honest)
          if (h.heard < room.hub_states && !has(hub.lost, h.id)) return false;
        return true;
      },
      5s);
  for (std::size_t i = 1; i < members.size(); ++i) {
    auto& h = room.honest[i - 1];
    h.let_go = has(hub.lost, h.id) || has(members[i]->lost, "host");
  }
  room.flooder_let_go = hub.heard_floods || has(hub.lost, flooder_id);

  if (overrun && !room.flooder_let_go) {
    counting = false;
    flooder.write_line("flood " + std::to_string(OVERRUN_LIMIT.count()) + " " +
                       std::to_string(overrun->rate) + " " + std::to_string(overrun->size) + " " +
                       std::to_string(overrun->burst));
    const auto from = Clock::now();
    if (wait_until([&] { return hub.heard_floods; }, OVERRUN_LIMIT + 5s))
      room.overrun_let_go_after = std::chrono::duration<double>(Clock::now() - from).count();
  }

  flooder.write_line("exit");
  if (!flooder.await_exit(EVENT_LIMIT)) flooder.kill_now();
  for (auto& m : members) m->session.commands.send(cmd::Close{});
  wait_until(
      [&] {
        return std::all_of(members.begin(), members.end(), [](auto& m) { return m->closed; });
      },
      EVENT_LIMIT);
  return room;
}

}  // namespace qv::test
