/*
 * Two fire-and-forget helpers that queue a command for the network thread and discard the send
 * result.
 */
#include "network/net_session.hpp"

#include <utility>

namespace qv {

void send_close(NetSession& session) { (void)session.commands.send(cmd::Close{}); }

void send_broadcast(NetSession& session, JsonValue value) {
  (void)session.commands.send(cmd::Broadcast{std::move(value)});
}

}  // namespace qv
