// Unbounded multi-producer queue between threads. Sends never block; a send
// whose receiver is gone hands the item back. try_recv never blocks.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace qv {

namespace detail {
template <class T>
struct QueueState {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // Called (outside the lock) after every successful send; lets an async
  // receiver wake up on its own run time.
  std::function<void()> on_send;
};
}  // namespace detail

struct QueueEmpty {};
struct QueueDisconnected {};
template <class T>
using TryRecv = std::variant<T, QueueEmpty, QueueDisconnected>;

template <class T>
class QueueSender {
 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) { attach(); }
  QueueSender(const QueueSender& o) : s_(o.s_) { attach(); }
  QueueSender(QueueSender&& o) noexcept : s_(std::move(o.s_)) {}
  QueueSender& operator=(QueueSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~QueueSender() { detach(); }

  // Empty on success; the item itself when the receiver is gone.
  std::optional<T> send(T item) const {
    if (!s_) return std::optional<T>(std::move(item));
    std::function<void()> wake;
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->receiver_alive) return std::optional<T>(std::move(item));
      s_->items.push_back(std::move(item));
      wake = s_->on_send;
    }
    if (wake) wake();
    return std::nullopt;
  }
  bool valid() const { return static_cast<bool>(s_); }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    std::function<void()> wake;
    {
      std::lock_guard lock(s_->mutex);
      --s_->senders;
      wake = s_->on_send;
    }
    if (wake) wake();  // a waiting receiver must see the close
    s_.reset();
  }
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() { release(); }

  TryRecv<T> try_recv() {
    if (!s_) return QueueDisconnected{};
    std::lock_guard lock(s_->mutex);
    if (!s_->items.empty()) {
      T item = std::move(s_->items.front());
      s_->items.pop_front();
      return item;
    }
    if (s_->senders == 0) return QueueDisconnected{};
    return QueueEmpty{};
  }
  // Hook for an async receiver; see QueueState::on_send.
  void set_on_send(std::function<void()> f) {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->on_send = std::move(f);
  }
  bool valid() const { return static_cast<bool>(s_); }

 private:
  void release() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      s_->on_send = nullptr;
      dropped.swap(s_->items);
    }
    s_.reset();
  }
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> sync_queue_new() {
  auto s = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(s), QueueReceiver<T>(s)};
}

template <class T>
std::optional<T> sync_queue_send(const QueueSender<T>& tx, T item) {
  return tx.send(std::move(item));
}

template <class T>
TryRecv<T> sync_queue_try_recv(QueueReceiver<T>& rx) {
  return rx.try_recv();
}

}  // namespace qv
