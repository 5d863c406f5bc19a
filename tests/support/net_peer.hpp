// Real network sessions for tests: ICE pinned to 127.0.0.1 and a STUN server
// on a loopback port where nothing listens, so no packet leaves the machine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "network/session_start.hpp"
#include "platform/uuid.hpp"
#include "support/child_process.hpp"
#include "support/event_limit.hpp"

namespace qv::test {

using namespace std::chrono_literals;

// A UDP port on loopback that nothing answers on.
inline std::string unreachable_stun_url() {
  static const std::string url = [] {
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return "stun:127.0.0.1:" + std::to_string(s.local_endpoint().port());
  }();
  return url;
}

inline NetworkOptions loopback_options() {
  NetworkOptions o;
  o.rtc = rtc_loopback_options(unreachable_stun_url());
  // Gathering on loopback ends in well under a second on an idle machine;
  // the game's own limit is for real networks.
  o.gather_timeout = EVENT_LIMIT;
  return o;
}

// One session and everything it has reported so far.
struct NetPeer {
  NetSession session;
  std::vector<NetEvent> log;
  std::size_t cursor = 0;  // events before it have been looked at
  bool disconnected = false;

  explicit NetPeer(NetSession s) : session(std::move(s)) {}

  static NetPeer start(bool is_host, NetworkOptions options = loopback_options()) {
    return NetPeer{
        start_network_with(is_host, uuid_to_text(uuid_new_random()), std::move(options))};
  }
  const std::string& id() const { return session.peer_id; }

  void send(NetCommand c) { EXPECT_FALSE(session.commands.send(std::move(c)).has_value()); }

  void pump() {
    for (;;) {
      auto r = session.events.try_recv();
      if (auto* e = std::get_if<NetEvent>(&r)) {
        log.push_back(std::move(*e));
        continue;
      }
      disconnected = std::holds_alternative<QueueDisconnected>(r);
      return;
    }
  }

  // The next event of kind T after the cursor; the cursor moves past it.
  template <class T>
  const T* await(std::chrono::milliseconds limit = EVENT_LIMIT) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pump();
      for (std::size_t i = cursor; i < log.size(); ++i) {
        if (auto* e = std::get_if<T>(&log[i])) {
          cursor = i + 1;
          return e;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no event of the expected kind came";
        return nullptr;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  std::string await_status(std::chrono::milliseconds limit = EVENT_LIMIT) {
    auto* s = await<ev::Status>(limit);
    return s ? s->text : "<none>";
  }
  std::string await_code(std::chrono::milliseconds limit = EVENT_LIMIT) {
    auto* c = await<ev::LocalCode>(limit);
    return c ? c->code : "";
  }

  // Waits until the condition on the log holds.
  template <class Cond>
  bool wait_until(Cond cond, std::chrono::milliseconds limit = EVENT_LIMIT) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pump();
      if (cond()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  // Every event of kind T so far.
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (auto& e : log)
      if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }

  bool has_peer(const std::string& peer_id) const {
    auto c = all<ev::PeerConnected>();
    return std::any_of(c.begin(), c.end(), [&](auto& e) { return e.peer_id == peer_id; });
  }
  bool lost_peer(const std::string& peer_id) const {
    auto c = all<ev::PeerDisconnected>();
    return std::any_of(c.begin(), c.end(), [&](auto& e) { return e.peer_id == peer_id; });
  }
  // What every message so far said.
  std::vector<JsonValue> messages() const {
    std::vector<JsonValue> out;
    for (auto& m : all<ev::Message>()) out.push_back(m.value);
    return out;
  }

  // This guest joins the hub's room: its room code goes to the hub, the
  // hub's answer back; it hears the room's map, then both channel ends open.
  void join(NetPeer& hub, const std::string& name, std::uint8_t map = 0) {
    send(cmd::CreateOffer{id(), name, map});
    std::string offer = await_code();
    hub.send(cmd::AcceptOffer{offer});
    std::string answer = hub.await_code();
    send(cmd::AcceptAnswer{answer});
    ASSERT_TRUE(await<ev::MapSelected>());
    ASSERT_TRUE(await<ev::PeerConnected>());
    ASSERT_TRUE(hub.wait_until([&] { return hub.has_peer(id()); }));
  }

  // The same with a host in a process of its own (exit_host.cpp): the room
  // code on its stdin, its answer from its stdout, then its "connected".
  void join(ChildProcess& host, const std::string& name) {
    send(cmd::CreateOffer{id(), name, 0});
    ASSERT_TRUE(host.write_line(await_code()));
    std::optional<std::string> answer = host.await_line(EVENT_LIMIT);
    ASSERT_TRUE(answer.has_value()) << "the host did not answer";
    send(cmd::AcceptAnswer{*answer});
    ASSERT_TRUE(await<ev::PeerConnected>());
    ASSERT_EQ(host.await_line(EVENT_LIMIT).value_or("<nothing>"), "connected");
  }

  // Sends Close and waits for Closed.
  void close() {
    send(cmd::Close{});
    await<ev::Closed>();
  }
};

}  // namespace qv::test
