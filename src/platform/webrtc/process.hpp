// What the WebRTC layer keeps once per process: GStreamer itself, and the
// connections whose closes the program's end waits for.
#pragma once

#include <optional>
#include <string>

namespace qv::detail {

// Starts GStreamer the first time; later calls return at once.
void init_gstreamer();
// Why GStreamer could not start, once init_gstreamer() has run.
const std::optional<std::string>& gstreamer_error();

// A connection that carried a channel counts from its first channel until
// its teardown (rtc_wait_for_closes).
void live_add();
void live_remove();

}  // namespace qv::detail
