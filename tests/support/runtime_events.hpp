// What the step-by-step network tests drive the code under test with: a run
// time of their own and the queue it reports its events on. The receiving
// end is optional so that a test can let go of it, as the game does.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "network/net_session.hpp"
#include "platform/runtime.hpp"
#include "platform/sync_queue.hpp"

namespace qv::test {

struct RuntimeAndEvents {
  std::unique_ptr<Runtime> rt = std::move(rt_new_single_thread()).value();
  QueueSender<NetEvent> tx;
  std::optional<QueueReceiver<NetEvent>> rx;

  RuntimeAndEvents() {
    auto [sender, receiver] = sync_queue_new<NetEvent>();
    tx = std::move(sender);
    rx.emplace(std::move(receiver));
  }
};

}  // namespace qv::test
