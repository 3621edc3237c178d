#pragma once
// BoundedQueue<T>: a small queue with a fixed capacity, a non-blocking offer and a pop that waits
// until an item arrives, the queue is closed, or the caller's context ends.
//
// THREAD-SAFETY: every member may be called from any thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <optional>

#include "base/context.h"
#include "base/mutex.h"

namespace vellumix::base {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds `item` if there is room and the queue is open. Never blocks. Returns false (and drops
  // the item) when the queue is full or closed.
  bool TryPush(T item) {
    {
      MutexLock g(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }

  // Waits for the next item. Returns std::nullopt when `ctx` ends first, or when the queue is
  // closed and drained.
  std::optional<T> Pop(const Context& ctx) {
    UniqueLock lock(mu_);
    if (!WaitUntil(ctx, cv_, lock, [&] {
          mu_.AssertHeld();
          return !items_.empty() || closed_;
        })) {
      return std::nullopt;
    }
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // Takes the next item if one is waiting. Never blocks.
  std::optional<T> TryPop() {
    MutexLock g(mu_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // After Close, offers fail and Pop returns the remaining items, then std::nullopt.
  void Close() {
    {
      MutexLock g(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool Closed() const {
    MutexLock g(mu_);
    return closed_;
  }

  std::size_t Size() const {
    MutexLock g(mu_);
    return items_.size();
  }

  std::size_t Capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable Mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace vellumix::base
