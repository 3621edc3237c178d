#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/wait_for.h"

namespace vellumix::base {
namespace {

using namespace std::chrono_literals;

// Every task is waiting on its context when CancelAndWait runs: all of them are woken, and all
// have returned by the time it does.
TEST(TaskGroupTest, CancelAndWaitEndsEveryTaskBeforeReturning) {
  TaskGroup group;
  std::atomic<int> ended{0};
  for (int i = 0; i < 4; ++i) {
    group.Spawn([&](const Context& ctx) {
      SleepFor(ctx, 1h);
      ++ended;
    });
  }
  group.CancelAndWait();
  EXPECT_EQ(ended.load(), 4);
  EXPECT_EQ(group.Running(), 0);
}

TEST(TaskGroupTest, SpawnAfterCancelAndWaitRunsNothing) {
  TaskGroup group;
  group.CancelAndWait();
  std::atomic<bool> ran{false};
  group.Spawn([&](const Context&) { ran = true; });
  group.CancelAndWait();
  EXPECT_FALSE(ran);
}

// The group's context is a child of the one it was made with: the owner's context ending (the
// application shutting down) reaches the tasks without a CancelAndWait.
TEST(TaskGroupTest, TheParentContextEndingReachesTheTasks) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  TaskGroup group(parent);
  std::atomic<bool> woken{false};
  group.Spawn([&](const Context& ctx) { woken = !SleepFor(ctx, 1h); });
  cancel();
  EXPECT_TRUE(testing::WaitUntil([&] { return group.Running() == 0; }, 5s));
  EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace vellumix::base
