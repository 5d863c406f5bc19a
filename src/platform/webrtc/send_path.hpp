// Probes on a connection's SCTP path: what sctpenc sends on, what sctpdec
// hears asked, what reaches nicesink. The close reads them (close.cpp), and
// a channel what the far side has acknowledged (channel.cpp). What the far
// side sends is checked on its way into sctpdec (sctp_check.hpp): only what
// usrsctp believes is counted, and data on a stream without a channel of
// ours never gets there.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/webrtc/hold_back.hpp"
#include "platform/webrtc/sctp_check.hpp"

namespace qv::detail {

struct SendPath {
  // Tests only: every reset we send or answer waits this long in sctpenc.
  std::chrono::milliseconds reset_delay{0};
  SctpCounts counts;
  // Runs on a GStreamer thread when the far side acknowledges more while a
  // channel holds messages back (channel.cpp); set before the pipeline runs.
  std::function<void()> on_acknowledged;
  HoldFlags hold;
  // When the far side's last packet came (steady clock ticks); 0 before.
  std::atomic<std::chrono::steady_clock::rep> heard{0};

  std::chrono::steady_clock::time_point last_heard() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(heard.load()));
  }
};

// Puts the probes on each element of the send path as webrtcbin adds it to
// `pipeline`, before anything has passed it.
void watch_send_path(GstElement* pipeline, std::shared_ptr<SendPath> path);

}  // namespace qv::detail
