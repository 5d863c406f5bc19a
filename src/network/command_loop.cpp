/*
 * Runs one network session as a coroutine. It builds the factory and the peer setup, sends Ready,
 * then serves commands from the queue one at a time, awaiting each before reading the next. Loop
 * holds references to the coroutine's locals and answers commands with LocalCode, MapSelected or
 * Status events. A Close command closes every connection side by side and then sends Closed. A
 * dropped queue releases the connections together and sends no event.
 */
#include "network/command_loop.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "network/relay.hpp"
#include "network/signalling.hpp"
#include "platform/rt_event.hpp"

// GCC 12 inlines asio's frame allocator and then mistakes its recycled
// blocks for a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qv {

namespace {

// The result of the close is discarded, so a failed close still counts as done.
asio::awaitable<void> close_one(std::shared_ptr<RTCPeerConnection> connection) {
  (void)co_await connection->close();
}

// All at once: a peer that never answers holds up nobody else, and the whole
// takes one close limit at most however many have stopped answering. Each
// connection is released as its close ends.
asio::awaitable<void> close_side_by_side(PeerConnectionMap connections) {
  auto executor = co_await asio::this_coro::executor;
  // The counter and the event are shared with every completion handler; the last one to finish
  // fires the event.
  auto left = std::make_shared<std::size_t>(connections.size());
  auto all_done = std::make_shared<RtEvent>(executor);
  for (auto& entry : connections) {
    asio::co_spawn(executor, close_one(std::move(entry.second)),
                   [left, all_done](std::exception_ptr) {
                     if (--*left == 0) all_done->fire();
                   });
  }
  connections.clear();
  while (*left > 0) (void)co_await all_done->wait();
}

// Holds only references, so it must not outlive the locals of run_network_loop.
struct Loop {
  EventSender& events;
  bool is_host;
  const std::string& own_peer_id;
  PeerSetup& setup;
  PeerConnectionMap& peers;

  void report(std::string text) { send_event(events, ev::Status{std::move(text)}); }

  // Only a guest with no connection yet makes an offer, stored under HOST_PEER_KEY.
  asio::awaitable<void> serve(cmd::CreateOffer c) {
    if (is_host) {
      report("Host tidak membuat offer; tamu yang membagikan kode offer.");
      co_return;
    }
    if (!peers.empty()) {
      report("Sesi tamu sudah memiliki koneksi yang sedang dipakai.");
      co_return;
    }
    auto offer = co_await create_guest_offer(std::string(HOST_PEER_KEY), std::move(c.player_id),
                                             std::move(c.name), c.map_id, setup, peers);
    if (offer) {
      send_event(events, ev::LocalCode{std::move(offer).value()});
    } else {
      report(offer.error());
    }
  }

  asio::awaitable<void> serve(cmd::AcceptOffer c) {
    // A hub refuses a new offer once it holds MAX_ROOM_PEERS connections.
    if (peers.size() >= MAX_ROOM_PEERS) {
      report(ROOM_FULL_TEXT);
      co_return;
    }
    auto answer = co_await accept_offer(c.code, own_peer_id, setup, peers);
    // Right after the MapSelected that accept_offer sent: nothing in between.
    if (answer) {
      send_event(events, ev::LocalCode{std::move(answer).value()});
    } else {
      report(answer.error());
    }
  }

  asio::awaitable<void> serve(cmd::AcceptAnswer c) {
    auto map = co_await accept_answer(c.code, own_peer_id, setup, peers);
    if (map) {
      send_event(events, ev::MapSelected{*map});
    } else {
      report(map.error());
    }
  }

  // No peer key is passed, unlike when a guest's message is relayed.
  asio::awaitable<void> serve(cmd::Broadcast c) {
    for (auto& fault : co_await broadcast_message(setup.channels, std::nullopt, c.value))
      report(std::move(fault));
  }

  asio::awaitable<void> close() {
    PeerConnectionMap closing;
    // The swap empties peers before any close starts.
    closing.swap(peers);
    co_await close_side_by_side(std::move(closing));
    send_event(events, ev::Closed{});
  }
};

}  // namespace

asio::awaitable<void> run_network_loop(EventSender& events, RtQueueReceiver<NetCommand>& commands,
                                       bool is_host, const std::string& own_peer_id,
                                       const NetworkOptions& options) {
  // An explicit factory wins; otherwise one is built from options.rtc when given, else with
  // defaults.
  std::shared_ptr<RtcFactory> factory = options.factory ? options.factory
                                        : options.rtc   ? rtc_factory_new(*options.rtc)
                                                        : rtc_factory_new();
  PeerConnectionMap peers;
  PeerSetup setup = session_peer_setup(*factory, events, options);
  send_event(events, ev::Ready{});

  Loop loop{events, is_host, own_peer_id, setup, peers};
  for (;;) {
    // An empty result means the game's side of the queue is gone.
    std::optional<NetCommand> command = co_await rt_queue_recv(commands);
    if (!command) {
      // The game dropped its session: its connections are let go, all at
      // once, so that a peer that never answers holds up nobody else.
      std::vector<std::shared_ptr<RTCPeerConnection>> connections;
      for (auto& entry : peers) connections.push_back(std::move(entry.second));
      peers.clear();
      co_await rtc_release_together(std::move(connections));
      co_return;
    }
    // Close ends the loop, so any command queued after it is never read.
    if (std::holds_alternative<cmd::Close>(*command)) {
      co_await loop.close();
      co_return;
    }
    if (auto* c = std::get_if<cmd::CreateOffer>(&*command)) {
      co_await loop.serve(std::move(*c));
    } else if (auto* c = std::get_if<cmd::AcceptOffer>(&*command)) {
      co_await loop.serve(std::move(*c));
    } else if (auto* c = std::get_if<cmd::AcceptAnswer>(&*command)) {
      co_await loop.serve(std::move(*c));
    } else if (auto* c = std::get_if<cmd::Broadcast>(&*command)) {
      co_await loop.serve(std::move(*c));
    }
  }
}

}  // namespace qv
