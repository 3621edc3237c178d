#pragma once
// Context: cancellation and deadlines for every wait and every call that reaches the database.
//
// A Context is a cheap, copyable handle to a node in a cancellation tree. Cancelling a node ends
// it and every node derived from it. A deadline ends a node when the clock passes it; a child's
// deadline is never later than its parent's. An ended context reports why through Err():
// "context canceled" or "context deadline exceeded".
//
// Waiting: the functions at the bottom of this file (SleepFor, WaitUntil) return as soon as the
// context ends. Cancellation wakes waiters at once (through callbacks registered with OnDone);
// deadlines are honoured by waiting no longer than Deadline().
//
// Cancellation is the standard library's: every node owns a std::stop_source, a child's node is
// linked to its parent's by a std::stop_callback, and OnDone registers one more. StopToken hands
// the token out, for waits written against the standard library (std::condition_variable_any,
// std::jthread).
//
// THREAD-SAFETY: every member may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/error.h"

namespace vellumix::base {

inline constexpr ErrorKind ErrCanceled{"context canceled"};
inline constexpr ErrorKind ErrDeadlineExceeded{"context deadline exceeded"};

using Clock = std::chrono::steady_clock;

namespace detail {
struct ContextNode;
struct ContextAccess;
}  // namespace detail

class Context;

// Cancels the context it was made with (and its descendants). Idempotent; callable from any
// thread; cancelling also releases the node's link from its parent. Copyable.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend struct detail::ContextAccess;
  explicit CancelFunc(std::shared_ptr<detail::ContextNode> node) : node_(std::move(node)) {}
  std::shared_ptr<detail::ContextNode> node_;
};

// Removes a callback registered with Context::OnDone when destroyed (or on Release()).
// After Release() returns, the callback is not running and will not run.
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(DoneRegistration&&) noexcept = default;
  DoneRegistration& operator=(DoneRegistration&&) noexcept;
  ~DoneRegistration();
  void Release();

 private:
  friend class Context;
  using Callback = std::stop_callback<std::function<void()>>;
  explicit DoneRegistration(std::unique_ptr<Callback> callback) : callback_(std::move(callback)) {}
  std::unique_ptr<Callback> callback_;
};

class Context {
 public:
  // The root: never cancelled, no deadline.
  static Context Background();

  // A child that ends when `cancel` is called or the parent ends.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that also ends at `deadline` (or earlier, with its parent's deadline).
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                     Clock::time_point deadline);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

  // True once the context has ended (cancelled, or its deadline passed).
  bool Done() const;
  // Why the context ended (ErrCanceled or ErrDeadlineExceeded); std::nullopt while it runs.
  std::optional<Error> Err() const;
  // The effective deadline (the earliest along the chain), if any.
  std::optional<Clock::time_point> Deadline() const;

  // Runs `fn` once when the context is cancelled, on the cancelling thread. If the context was
  // already cancelled, `fn` is never run: check Done() after registering. Deadlines do not run
  // callbacks; waiters bound their wait by Deadline() instead. `fn` must not block for long and
  // must not call back into this context's OnDone or DoneRegistration.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

  // A token that is stopped when the context is cancelled (not when its deadline passes: a wait
  // on the token alone is bounded by Deadline() as well). Background's token is never stopped.
  std::stop_token StopToken() const;

 private:
  friend struct detail::ContextAccess;
  explicit Context(std::shared_ptr<detail::ContextNode> node) : node_(std::move(node)) {}
  std::shared_ptr<detail::ContextNode> node_;
};

// Sleeps for `d` or until `ctx` ends. Returns true when the full time passed, false when the
// context ended first.
bool SleepFor(const Context& ctx, Clock::duration d);

// Waits on `cv` (with `lock` held on entry and on return) until `pred()` holds, `ctx` ends, or
// `until` (when given) passes. Returns pred()'s final value. Cancellation wakes the wait at once;
// the context's deadline and `until` bound it. Whoever makes pred() true must notify `cv`.
template <class Pred>
bool WaitUntil(const Context& ctx, std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               std::optional<Clock::time_point> until, Pred pred) {
  std::optional<Clock::time_point> bound = ctx.Deadline();
  if (until && (!bound || *until < *bound)) bound = until;
  auto ended = [&] { return ctx.Done() || (bound && Clock::now() >= *bound); };
  std::mutex* mu = lock.mutex();
  while (!pred()) {
    if (ended()) return false;
    auto reg = ctx.OnDone([mu, &cv] {
      std::lock_guard<std::mutex> g(*mu);
      cv.notify_all();
    });
    while (!pred() && !ended()) {
      if (bound) {
        cv.wait_until(lock, *bound);
      } else {
        cv.wait(lock);
      }
    }
    // The registration must go without the lock (its callback takes it). Whatever happened
    // meanwhile is looked at again by the outer loop with the lock held.
    lock.unlock();
    reg.Release();
    lock.lock();
  }
  return true;
}

// The same without a time bound of its own.
template <class Pred>
bool WaitUntil(const Context& ctx, std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               Pred pred) {
  return WaitUntil(ctx, cv, lock, std::nullopt, std::move(pred));
}

}  // namespace vellumix::base
