#pragma once
// A gate that holds the threads passing it until the test opens it: stands for a database, a lock
// or a server that answers only when the test says so, so that a test can look at what happens
// while a call is still out, then let it end.
//
// THREAD-SAFETY: every member may be called from any thread.

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace vellumix::testing {

class Gate {
 public:
  // Waits until the gate is open or `ctx` ends.
  void Pass(const base::Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    cv_.notify_all();
    base::WaitUntil(ctx, cv_, lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // How many threads have reached the gate.
  int Waiting() {
    std::lock_guard<std::mutex> g(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

}  // namespace vellumix::testing
