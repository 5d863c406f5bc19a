// GStreamer promises as awaitables on the network thread.
#pragma once

#include <gst/gst.h>

#include <asio.hpp>
#include <memory>
#include <vector>

#include "platform/webrtc.hpp"

namespace qv::detail {

// One reply of a GStreamer promise, carried to the network thread.
struct PromiseReply {
  GstPromiseResult result = GST_PROMISE_RESULT_PENDING;
  GstStructure* reply = nullptr;
  PromiseReply() = default;
  PromiseReply(const PromiseReply&) = delete;
  PromiseReply& operator=(const PromiseReply&) = delete;
  ~PromiseReply() {
    if (reply) gst_structure_free(reply);
  }
};

struct PromiseWait;
// A connection's promises still waited for.
using PendingPromises = std::vector<std::weak_ptr<PromiseWait>>;

// Settles every pending promise as interrupted: the connection's teardown.
void interrupt_all(PendingPromises& pending);

// Emits `action` on `element` with `arg` and a fresh promise, and waits for
// its reply: an error when WebRTC answers with one, or none in time.
asio::awaitable<Result<std::shared_ptr<PromiseReply>>> await_promise(asio::io_context& io,
                                                                     PendingPromises& pending,
                                                                     GstElement* element,
                                                                     const char* action,
                                                                     gpointer arg);

}  // namespace qv::detail
