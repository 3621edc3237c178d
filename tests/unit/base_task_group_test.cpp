#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

#include "support/wait_for.h"

namespace vellumix::base {
namespace {

using namespace std::chrono_literals;

// The threads of this process, as the kernel counts them.
int threadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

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

// Many tasks, each holding its thread until a gate opens: the process gains at most the pool's
// bound of threads, not one per task, and the tasks that had to wait for a thread run once the
// first ones return.
TEST(TaskGroupTest, ManyBlockedTasksShareTheBoundedThreads) {
  TaskPool pool;
  TaskGroup group(Context::Background(), pool);
  auto [gate, open] = Context::WithCancel(Context::Background());
  const int before = threadCount();
  constexpr int kTasks = 100;
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  for (int i = 0; i < kTasks; ++i) {
    group.Spawn([&, gate = gate](const Context&) {
      ++started;
      SleepFor(gate, 1h);
      ++ended;
    });
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return started.load() >= kPoolMaxThreads; }, 10s));
  EXPECT_LE(threadCount() - before, kPoolMaxThreads);
  EXPECT_LE(pool.Threads(), kPoolMaxThreads);
  EXPECT_EQ(started.load(), kPoolMaxThreads) << "the others wait for a thread";
  open();
  EXPECT_TRUE(testing::WaitUntil([&] { return ended.load() == kTasks; }, 10s));
  group.CancelAndWait();
  EXPECT_EQ(group.Running(), 0);
}

// A burst of short tasks from one thread runs on the kept threads and a few spares, and the
// spares end once the burst is over.
TEST(TaskGroupTest, ABurstOfShortTasksLeavesOnlyTheKeptThreads) {
  TaskPool pool({.workers = 2, .maxThreads = 6, .spareIdle = 20ms});
  TaskGroup group(Context::Background(), pool);
  const int before = threadCount();
  std::atomic<int> ran{0};
  int most = 0;
  for (int i = 0; i < 2000; ++i) {
    group.Spawn([&](const Context&) { ++ran; });
    if (i % 100 == 0) most = std::max(most, threadCount() - before);
  }
  EXPECT_TRUE(testing::WaitUntil([&] { return ran.load() == 2000; }, 20s));
  EXPECT_LE(most, 6);
  EXPECT_TRUE(testing::WaitUntil([&] { return pool.Threads() == 2; }, 10s));
}

// Tasks that block do not hold up a task spawned after them while the pool may still grow; the
// spare started for it ends once idle.
TEST(TaskGroupTest, BlockedTasksDoNotHoldUpALaterOne) {
  TaskPool pool({.workers = 2, .maxThreads = 4, .spareIdle = 20ms});
  TaskGroup group(Context::Background(), pool);
  std::atomic<int> blocked{0};
  for (int i = 0; i < 3; ++i) {
    group.Spawn([&](const Context& ctx) {
      ++blocked;
      SleepFor(ctx, 1h);
    });
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return blocked.load() == 3; }, 10s));
  std::atomic<bool> ran{false};
  group.Spawn([&](const Context&) { ran = true; });
  EXPECT_TRUE(testing::WaitUntil([&] { return ran.load(); }, 10s));
  group.CancelAndWait();
  EXPECT_TRUE(testing::WaitUntil([&] { return pool.Threads() == 2; }, 10s));
}

// A task waiting through the standard library's stop token (not through WaitUntil) is woken by
// the group's cancellation.
TEST(TaskGroupTest, CancellationReachesATaskWaitingOnItsStopToken) {
  TaskGroup group;
  std::atomic<bool> waiting{false};
  std::atomic<bool> woken{false};
  group.Spawn([&](const Context& ctx) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(mu);
    waiting = true;
    // Without the stop this waits for ever: nothing else notifies it.
    woken = !cv.wait(lock, ctx.StopToken(), [] { return false; });
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return waiting.load(); }, 10s));
  group.CancelAndWait();
  EXPECT_TRUE(woken);
}

// Shutting down with tasks still queued behind another group's task that holds the pool's only
// thread: CancelAndWait runs them on its own thread, each once and with the ended context,
// instead of waiting for the pool. The pool's Stop then joins its threads, and a group on a
// stopped pool runs nothing and waits for nothing.
TEST(TaskGroupTest, ShutdownWithTasksPendingRunsThemOnceWithTheEndedContext) {
  TaskPool pool({.workers = 1, .maxThreads = 1});
  auto [gate, open] = Context::WithCancel(Context::Background());
  TaskGroup other(Context::Background(), pool);
  std::atomic<bool> holding{false};
  other.Spawn([&, gate = gate](const Context&) {
    holding = true;
    SleepFor(gate, 1h);
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return holding.load(); }, 10s));
  std::atomic<int> ranEnded{0};
  std::atomic<int> ranElsewhere{0};
  {
    TaskGroup group(Context::Background(), pool);
    for (int i = 0; i < 5; ++i) {
      group.Spawn([&, self = std::this_thread::get_id()](const Context& ctx) {
        if (ctx.Done()) ++ranEnded;
        if (std::this_thread::get_id() != self) ++ranElsewhere;
      });
    }
    EXPECT_EQ(group.Running(), 5);
  }
  EXPECT_EQ(ranEnded.load(), 5);
  EXPECT_EQ(ranElsewhere.load(), 0);
  EXPECT_TRUE(holding.load());
  open();
  other.CancelAndWait();
  EXPECT_TRUE(pool.Stop(Context::Background()));
  EXPECT_EQ(pool.Threads(), 0);
  TaskGroup late(Context::Background(), pool);
  std::atomic<bool> ran{false};
  late.Spawn([&](const Context&) { ran = true; });
  EXPECT_EQ(late.Running(), 0);
  late.CancelAndWait();
  EXPECT_FALSE(ran);
}

// Stop waits for a running job no longer than its context; a later Stop joins it once it ended.
TEST(TaskPoolTest, StopIsBoundedByItsContext) {
  TaskPool pool({.workers = 1, .maxThreads = 1});
  auto [gate, open] = Context::WithCancel(Context::Background());
  std::atomic<bool> started{false};
  ASSERT_TRUE(pool.Post([&, gate = gate] {
    started = true;
    SleepFor(gate, 1h);
  }));
  ASSERT_TRUE(testing::WaitUntil([&] { return started.load(); }, 10s));
  std::atomic<bool> queuedRan{false};
  ASSERT_TRUE(pool.Post([&] { queuedRan = true; }));
  auto [ended, end] = Context::WithCancel(Context::Background());
  end();
  EXPECT_FALSE(pool.Stop(ended));
  EXPECT_TRUE(queuedRan) << "a queued job runs on the stopping thread";
  EXPECT_EQ(pool.Threads(), 1);
  EXPECT_FALSE(pool.Post([] {}));
  open();
  EXPECT_TRUE(pool.Stop(Context::Background()));
  EXPECT_EQ(pool.Threads(), 0);
}

}  // namespace
}  // namespace vellumix::base
