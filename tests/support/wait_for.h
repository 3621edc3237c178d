#pragma once
// Polls a condition until it holds or a time limit passes, for tests that watch other processes
// or threads they cannot be notified by.

#include <chrono>
#include <functional>
#include <thread>

namespace vellumix::testing {

// Returns true as soon as `cond` holds, false when it still fails after `limit`.
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds limit = std::chrono::seconds(10),
                    std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace vellumix::testing
