// A NetSession whose far ends stay in the test: the test plays the network
// thread, sending events and reading the commands the game queued.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "network/net_session.hpp"

namespace qv::test {

struct FarEnd {
  QueueReceiver<NetCommand> commands;
  std::optional<QueueSender<NetEvent>> events;

  void send(NetEvent e) { (void)events->send(std::move(e)); }
  std::vector<NetCommand> take_commands() {
    std::vector<NetCommand> out;
    for (;;) {
      auto r = commands.try_recv();
      if (auto* c = std::get_if<NetCommand>(&r)) {
        out.push_back(std::move(*c));
      } else {
        return out;
      }
    }
  }
};

inline NetSession make_session(FarEnd& far, bool is_host = false) {
  auto [ctx, crx] = sync_queue_new<NetCommand>();
  auto [etx, erx] = sync_queue_new<NetEvent>();
  far.commands = std::move(crx);
  far.events.emplace(std::move(etx));
  return NetSession{std::move(ctx), std::move(erx), "00000000-0000-4000-8000-000000000000",
                    is_host};
}

}  // namespace qv::test
