// Everything a queue holds right now, oldest first; never waits.
#pragma once

#include <utility>
#include <variant>
#include <vector>

#include "platform/sync_queue.hpp"

namespace qv::test {

template <class T>
void drain_into(QueueReceiver<T>& rx, std::vector<T>& out) {
  for (;;) {
    auto r = rx.try_recv();
    auto* item = std::get_if<T>(&r);
    if (!item) return;
    out.push_back(std::move(*item));
  }
}

template <class T>
std::vector<T> drain(QueueReceiver<T>& rx) {
  std::vector<T> out;
  drain_into(rx, out);
  return out;
}

}  // namespace qv::test
