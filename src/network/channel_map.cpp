/*
 * Makes the shared channel map and the helpers every handler uses for fault texts and for event
 * sends.
 */
#include "network/channel_map.hpp"

#include <utility>

namespace qv {

ChannelMap channel_map_new() { return std::make_shared<SyncMutex<ChannelTable>>(); }

std::string with_rtc_error(std::string_view prefix, const std::string& error) {
  std::string out(prefix);
  out += error;
  return out;
}

void send_event(const EventSender& events, NetEvent event) {
  (void)sync_queue_send(events, std::move(event));
}

}  // namespace qv
