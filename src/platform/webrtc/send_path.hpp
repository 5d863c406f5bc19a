// Probes on a connection's send path: what sctpenc sends on, what sctpdec
// hears asked, what reaches nicesink. The close reads them (close.cpp).
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace qv::detail {

// Counted on GStreamer's threads, read on the network thread.
struct SendPath {
  std::chrono::milliseconds reset_delay{0};
  std::atomic<std::uint64_t> sctp_out{0};    // packets sctpenc has sent on
  std::atomic<std::uint64_t> last_reset{0};  // the number of the last one asking or answering
  std::atomic<std::uint64_t> answers_out{0};
  std::atomic<std::uint64_t> asks_in{0};  // resets the far side asked for
  std::atomic<std::uint64_t> wire{0};     // packets handed to nicesink
};

// Puts the probes on each element of the send path as webrtcbin adds it to
// `pipeline`, before anything has passed it.
void watch_send_path(GstElement* pipeline, std::shared_ptr<SendPath> path);

}  // namespace qv::detail
