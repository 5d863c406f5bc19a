/*
 * Runs a webrtcbin action that answers through a GstPromise, and lets a coroutine on the network
 * thread wait for the answer. await_promise emits the action with a promise whose change function,
 * on a GStreamer thread, copies the reply and posts settle() to the io_context. The coroutine
 * waits on the PromiseWait's event for at most PROMISE_LIMIT. Each wait is listed weakly in the
 * connection's pending list, so interrupt_all() can settle every open wait as interrupted at
 * teardown.
 */
#include "platform/webrtc/promise.hpp"

#include <chrono>

#include "platform/rt_event.hpp"
#include "platform/webrtc/gst_glue.hpp"

namespace qv {

namespace detail {

// Its reply comes on a GStreamer thread, which posts it here; the posted
// reply holds the wait, so the task that waited may be gone by then.
struct PromiseWait {
  explicit PromiseWait(asio::io_context& io) : io(io), replied(io.get_executor()) {}
  asio::io_context& io;
  RtEvent replied;
  std::shared_ptr<PromiseReply> reply;  // set on the network thread

  void settle(std::shared_ptr<PromiseReply> r) {
    reply = std::move(r);
    replied.fire();
  }
};

}  // namespace detail

namespace {

using detail::PromiseReply;
using detail::PromiseWait;
using namespace std::chrono_literals;

// webrtcbin answers every promise; this only guards against a lost one.
constexpr auto PROMISE_LIMIT = 10s;

void on_promise_changed(GstPromise* promise, gpointer data) {
  // A copy of the shared pointer, carried into the posted task, keeps the wait alive until
  // settle() runs.
  auto wait = *static_cast<std::shared_ptr<PromiseWait>*>(data);
  auto reply = std::make_shared<PromiseReply>();
  reply->result = gst_promise_wait(promise);  // already settled: does not block
  if (reply->result == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* s = gst_promise_get_reply(promise);
    // Copied, since the reply belongs to the promise.
    if (s) reply->reply = gst_structure_copy(s);
  }
  asio::post(wait->io, [wait, reply] { wait->settle(reply); });
}

// Frees the heap-held shared pointer given as the promise's user data once GStreamer drops the
// promise.
void free_promise_data(gpointer data) { delete static_cast<std::shared_ptr<PromiseWait>*>(data); }

}  // namespace

void detail::interrupt_all(PendingPromises& pending) {
  for (auto& w : pending) {
    auto wait = w.lock();
    // Waits already settled are left as they are.
    if (!wait || wait->reply) continue;
    auto interrupted = std::make_shared<PromiseReply>();
    interrupted->result = GST_PROMISE_RESULT_INTERRUPTED;
    wait->settle(std::move(interrupted));
  }
  pending.clear();
}

asio::awaitable<Result<std::shared_ptr<PromiseReply>>> detail::await_promise(
    asio::io_context& io, PendingPromises& pending, GstElement* element, const char* action,
    gpointer arg) {
  auto wait = std::make_shared<PromiseWait>(io);
  std::erase_if(pending, [](auto& w) { return w.expired(); });
  pending.push_back(wait);
  wait->replied.expire_after(PROMISE_LIMIT);
  GstPromise* promise = gst_promise_new_with_change_func(
      on_promise_changed, new std::shared_ptr<PromiseWait>(wait), free_promise_data);
  g_signal_emit_by_name(element, action, arg, promise);
  // Only this reference is released; the change function's data keeps the wait alive on its own.
  gst_promise_unref(promise);
  switch (co_await wait->replied.wait()) {
    case RtWaitEnd::Fired:
      break;
    case RtWaitEnd::Elapsed:
      co_return Err{"WebRTC did not answer in time"};
    case RtWaitEnd::Cancelled:
      co_return Err{"cancelled"};
  }
  auto reply = wait->reply;
  // Anything but a reply, including an interrupt from teardown, reads as a closed connection.
  if (reply->result != GST_PROMISE_RESULT_REPLIED) co_return Err{"the connection is closed"};
  if (reply->reply) {
    const GValue* error = gst_structure_get_value(reply->reply, "error");
    if (error && G_VALUE_HOLDS(error, G_TYPE_ERROR)) {
      co_return Err{gerror_text(static_cast<const GError*>(g_value_get_boxed(error)),
                                "WebRTC reported an error")};
    }
  }
  co_return reply;
}

}  // namespace qv
