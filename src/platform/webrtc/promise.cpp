#include "platform/webrtc/promise.hpp"

#include <chrono>

#include "platform/webrtc/gst_glue.hpp"

namespace qv {

namespace detail {

struct PromiseWait {
  explicit PromiseWait(asio::io_context& io) : io(io), timer(io) {}
  asio::io_context& io;
  asio::steady_timer timer;
  std::shared_ptr<PromiseReply> reply;  // set on the network thread
};

}  // namespace detail

namespace {

using detail::PromiseReply;
using detail::PromiseWait;
using namespace std::chrono_literals;

// webrtcbin answers every promise; this only guards against a lost one.
constexpr auto PROMISE_LIMIT = 10s;

void on_promise_changed(GstPromise* promise, gpointer data) {
  auto wait = *static_cast<std::shared_ptr<PromiseWait>*>(data);
  auto reply = std::make_shared<PromiseReply>();
  reply->result = gst_promise_wait(promise);  // already settled: does not block
  if (reply->result == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* s = gst_promise_get_reply(promise);
    if (s) reply->reply = gst_structure_copy(s);
  }
  asio::post(wait->io, [wait, reply] {
    wait->reply = reply;
    wait->timer.cancel();
  });
}

void free_promise_data(gpointer data) { delete static_cast<std::shared_ptr<PromiseWait>*>(data); }

}  // namespace

void detail::interrupt_all(PendingPromises& pending) {
  for (auto& w : pending) {
    auto wait = w.lock();
    if (!wait || wait->reply) continue;
    wait->reply = std::make_shared<PromiseReply>();
    wait->reply->result = GST_PROMISE_RESULT_INTERRUPTED;
    wait->timer.cancel();
  }
  pending.clear();
}

asio::awaitable<Result<std::shared_ptr<PromiseReply>>> detail::await_promise(
    asio::io_context& io, PendingPromises& pending, GstElement* element, const char* action,
    gpointer arg) {
  auto wait = std::make_shared<PromiseWait>(io);
  std::erase_if(pending, [](auto& w) { return w.expired(); });
  pending.push_back(wait);
  wait->timer.expires_after(PROMISE_LIMIT);
  GstPromise* promise = gst_promise_new_with_change_func(
      on_promise_changed, new std::shared_ptr<PromiseWait>(wait), free_promise_data);
  g_signal_emit_by_name(element, action, arg, promise);
  gst_promise_unref(promise);
  while (!wait->reply) {
    std::error_code ec;
    co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (wait->reply) break;
    if (!ec) co_return Err{"WebRTC did not answer in time"};
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return Err{"cancelled"};
  }
  auto reply = wait->reply;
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
