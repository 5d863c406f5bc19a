// A plain blocking lock around a value that remembers a holder that failed
// while holding it: an exception leaving the guard marks the lock broken,
// and every later lock reports that instead of handing out the value.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace qv {

template <class T>
class SyncMutex {
 public:
  SyncMutex() = default;
  explicit SyncMutex(T value) : value_(std::move(value)) {}

  class Guard {
   public:
    explicit Guard(SyncMutex& m)
        : m_(&m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& o) noexcept
        : m_(std::exchange(o.m_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_ && std::uncaught_exceptions() > exceptions_) m_->broken_ = true;
    }
    T& operator*() { return m_->value_; }
    T* operator->() { return &m_->value_; }

   private:
    SyncMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  bool broken() {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  template <class U>
  friend std::optional<typename SyncMutex<U>::Guard> sync_mutex_lock(SyncMutex<U>& m);

  std::mutex mutex_;
  bool broken_ = false;
  T value_{};
};

// The held lock, or none when a failed holder left it broken.
template <class T>
std::optional<typename SyncMutex<T>::Guard> sync_mutex_lock(SyncMutex<T>& m) {
  typename SyncMutex<T>::Guard guard(m);
  if (m.broken_) return std::nullopt;
  return std::optional<typename SyncMutex<T>::Guard>(std::move(guard));
}

}  // namespace qv
