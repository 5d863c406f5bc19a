// Probes on a connection's send path: what sctpenc sends on, what sctpdec
// hears asked, what reaches nicesink. The close reads them (close.cpp), and
// a channel what the far side has acknowledged (channel.cpp).
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/webrtc/delivery_count.hpp"
#include "platform/webrtc/wire_count.hpp"

namespace qv::detail {

struct SendPath {
  // Tests only: every reset we send or answer waits this long in sctpenc.
  std::chrono::milliseconds reset_delay{0};
  WireTally tally;
  DeliveryCount delivery;
  // Runs on a GStreamer thread when the far side acknowledges more while a
  // channel holds messages back (channel.cpp); set before the pipeline runs.
  std::function<void()> on_acknowledged;
  std::atomic<bool> holding{false};
  // One wake-up on its way at a time, however many SACKs come meanwhile.
  std::atomic<bool> wake_posted{false};
};

// Puts the probes on each element of the send path as webrtcbin adds it to
// `pipeline`, before anything has passed it.
void watch_send_path(GstElement* pipeline, std::shared_ptr<SendPath> path);

}  // namespace qv::detail
