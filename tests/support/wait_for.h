#pragma once
// The one polling wait of the tests: polls a condition until it holds or a deadline passes, for
// tests that watch other processes or threads they cannot be notified by. On the thread of a
// running QCoreApplication it also processes the GUI event loop's events between polls, so that
// queued calls, timers and window-system events the condition depends on are delivered.
//
// Deadlines are generous on purpose (the machines that run the tests are loaded): a wait ends as
// soon as its condition holds, so a long deadline costs nothing when all is well.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

// Test targets that build with Qt get the event pump; the others a wait that only sleeps.
#if __has_include(<QCoreApplication>)
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#define VX_TEST_WAIT_PUMPS_QT 1
#endif

namespace vellumix::testing {

// Internal linkage for everything here: whether the pump is compiled in depends on the
// including target's include paths, and the linker must never pick one target's copy for another.
namespace {

// Waits at most `step` for the next poll: by processing the Qt event loop's events when this is
// the GUI thread of a running application, by sleeping otherwise.
inline void waitOneStep(std::chrono::milliseconds step) {
#ifdef VX_TEST_WAIT_PUMPS_QT
  if (QCoreApplication* app = QCoreApplication::instance();
      app != nullptr && QThread::currentThread() == app->thread()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(step.count()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
#endif
  std::this_thread::sleep_for(step);
}

// Succeeds as soon as `cond` holds; fails when it still does not after `limit`. The failure
// message names the limit and, when `lastState` is given, what it describes of the state seen
// at the last poll (say, the log so far or the value being waited for).
inline ::testing::AssertionResult WaitUntil(
    const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10),
    const std::function<std::string()>& lastState = {}) {
  constexpr std::chrono::milliseconds kStep{10};
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) {
      auto failure = ::testing::AssertionFailure()
                     << "the condition still did not hold after " << limit.count() << " ms";
      if (lastState) failure << "; last state: " << lastState();
      return failure;
    }
    waitOneStep(kStep);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

}  // namespace vellumix::testing
