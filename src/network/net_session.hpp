// The game's handle of a network session and the messages that cross
// between the game thread and the network thread. The functions below are
// defined in session_start.cpp, beside the thread they start.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/json.hpp"
#include "platform/sync_queue.hpp"

namespace qv {

namespace cmd {
struct CreateOffer {
  std::string player_id;
  std::string name;
  std::uint8_t map_id = 0;
};
struct AcceptOffer {
  std::string code;
};
struct AcceptAnswer {
  std::string code;
};
struct Broadcast {
  JsonValue value;
};
struct Close {};
}  // namespace cmd
using NetCommand =
    std::variant<cmd::CreateOffer, cmd::AcceptOffer, cmd::AcceptAnswer, cmd::Broadcast, cmd::Close>;

namespace ev {
struct Ready {};
struct LocalCode {
  std::string code;
};
struct MapSelected {
  std::uint8_t map_id = 0;
};
struct PeerConnected {
  std::string peer_id;
  std::string name;
};
struct PeerDisconnected {
  std::string peer_id;
};
struct Message {
  JsonValue value;
};
struct Status {
  std::string text;
};
struct Closed {};
}  // namespace ev
using NetEvent = std::variant<ev::Ready, ev::LocalCode, ev::MapSelected, ev::PeerConnected,
                              ev::PeerDisconnected, ev::Message, ev::Status, ev::Closed>;

struct NetSession {
  QueueSender<NetCommand> commands;
  QueueReceiver<NetEvent> events;
  std::string peer_id;
  bool is_host = false;
};

// Starts a session of the given role on a network thread of its own.
NetSession start_network(bool is_host, std::string player_id);
// Starts a guest session and asks at once for its room code.
NetSession start_creator_session(const std::string& player_id, const std::string& nickname,
                                 std::uint8_t map_id);

// Once the sessions are dropped, waits until their connections' closes have
// gone out, at most RTC_EXIT_LIMIT; false when one was still closing.
bool wait_for_session_closes();

// Queues Close; a network side that is gone is ignored.
void send_close(NetSession& session);
// Queues a Broadcast of the value; discarded when the network side is gone.
void send_broadcast(NetSession& session, JsonValue value);

}  // namespace qv
