#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/queue.h"
#include "support/wait_for.h"

namespace vellumix::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  auto ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err().has_value());
  EXPECT_FALSE(ctx.Deadline().has_value());
}

TEST(ContextTest, CancelledParentEndsChildrenAndGrandchildren) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  auto [grandchild, cancelGrand] = Context::WithTimeout(child, 1h);
  cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_TRUE(grandchild.Err()->Is(ErrCanceled));
  EXPECT_EQ(grandchild.Err()->Message(), "context canceled");
}

TEST(ContextTest, ChildOfCancelledParentIsBornDone) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto [child, cancelChild] = Context::WithCancel(parent);
  EXPECT_TRUE(child.Done());
}

TEST(ContextTest, CancellingChildLeavesParentRunning) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
}

TEST(ContextTest, DeadlineEndsWaitWithDeadlineError) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
  auto start = Clock::now();
  EXPECT_FALSE(SleepFor(ctx, 10s));
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_TRUE(ctx.Err()->Is(ErrDeadlineExceeded));
  EXPECT_EQ(ctx.Err()->Message(), "context deadline exceeded");
}

TEST(ContextTest, ChildDeadlineNeverLaterThanParent) {
  auto [parent, c1] = Context::WithTimeout(Context::Background(), 1s);
  auto [child, c2] = Context::WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
}

TEST(ContextTest, CancelWakesWaiterAtOnce) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> returned{false};
  bool result = true;
  std::atomic<bool> looked{false};
  std::thread waiter([&, ctx = ctx] {
    std::unique_lock<std::mutex> lock(mu);
    result = WaitUntil(ctx, cv, lock, [&] {
      looked = true;
      return false;
    });
    returned = true;
  });
  // The waiter holds the lock from its first look at the condition until the wait gives the lock
  // up, and again once the wait has returned: taking the lock after that look means the waiter is
  // inside the wait (or, wrongly, has left it, which `returned` shows).
  EXPECT_TRUE(vellumix::testing::WaitUntil([&] { return looked.load(); }));
  {
    std::lock_guard<std::mutex> g(mu);
    EXPECT_FALSE(returned.load());
  }
  auto start = Clock::now();
  cancel();
  waiter.join();
  EXPECT_LT(Clock::now() - start, 1s);  // generous: "at once" means no polling interval
  EXPECT_FALSE(result);
}

TEST(ContextTest, SleepForRunsFullTimeWhenNotCancelled) {
  auto start = Clock::now();
  EXPECT_TRUE(SleepFor(Context::Background(), 30ms));
  EXPECT_GE(Clock::now() - start, 30ms);
}

TEST(ContextTest, ManyConcurrentCancelsAndWaitsDoNotRace) {
  for (int round = 0; round < 50; ++round) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([ctx = ctx] { SleepFor(ctx, 10s); });
    }
    std::thread canceller([c = cancel] { c(); });
    cancel();
    canceller.join();
    for (auto& t : threads) t.join();
    EXPECT_TRUE(ctx.Done());
  }
}

// The standard library's token follows the tree: a parent's cancellation stops a grandchild's
// token, a deadline does not, and Background's token can never be stopped.
TEST(ContextTest, StopTokenFollowsCancellationNotDeadlines) {
  EXPECT_FALSE(Context::Background().StopToken().stop_possible());
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithTimeout(parent, 1ms);
  auto [grandchild, cancelGrand] = Context::WithCancel(child);
  ASSERT_TRUE(testing::WaitUntil([&] { return grandchild.Done(); }));
  EXPECT_FALSE(grandchild.StopToken().stop_requested());
  cancel();
  EXPECT_TRUE(grandchild.StopToken().stop_requested());
  EXPECT_TRUE(child.StopToken().stop_requested());
  // The child's deadline had passed before the cancellation: that is why it ended.
  EXPECT_TRUE(grandchild.Err()->Is(ErrDeadlineExceeded));
}

// OnDone: a callback registered before the cancellation runs once; one registered after it never
// runs; a released one never runs; and Release waits for a callback running on another thread.
TEST(ContextTest, DoneCallbacksRunOnceAndReleaseWaitsForThem) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> ran{0};
  std::atomic<int> releasedRan{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> leave{false};
  DoneRegistration kept = ctx.OnDone([&] {
    inside = true;
    while (!leave) std::this_thread::yield();
    ++ran;
  });
  DoneRegistration released = ctx.OnDone([&] { ++releasedRan; });
  released.Release();
  std::thread canceller([c = cancel] { c(); });
  ASSERT_TRUE(testing::WaitUntil([&] { return inside.load(); }));
  std::atomic<bool> releasing{false};
  int ranWhenReleased = -1;
  std::thread releaser([&] {
    releasing = true;
    kept.Release();
    ranWhenReleased = ran.load();
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return releasing.load(); }));
  leave = true;
  releaser.join();
  canceller.join();
  EXPECT_EQ(ranWhenReleased, 1) << "Release returned while its callback was running";
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(releasedRan.load(), 0);
  DoneRegistration late = ctx.OnDone([&] { ++ran; });
  cancel();
  EXPECT_EQ(ran.load(), 1);
}

TEST(BoundedQueueTest, OfferNeverBlocksAndDropsWhenFull) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.TryPush(1));
  EXPECT_TRUE(q.TryPush(2));
  EXPECT_FALSE(q.TryPush(3));
  EXPECT_EQ(q.Pop(Context::Background()), 1);
  EXPECT_EQ(q.Pop(Context::Background()), 2);
}

TEST(BoundedQueueTest, PopEndsWithContextAndAfterClose) {
  BoundedQueue<int> q(1);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
  EXPECT_FALSE(q.Pop(ctx).has_value());
  q.TryPush(7);
  q.Close();
  EXPECT_FALSE(q.TryPush(8));
  EXPECT_EQ(q.Pop(Context::Background()), 7);
  EXPECT_FALSE(q.Pop(Context::Background()).has_value());
}

TEST(BoundedQueueTest, ConsumerThatLosesTheRaceKeepsWaitingWhileContextLives) {
  // Two consumers, items arriving one at a time: a consumer woken for an item another one took
  // must not report an end while its context still runs.
  BoundedQueue<int> q(4);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> got{0};
  std::atomic<int> ended{0};
  auto consume = [&, ctx = ctx] {
    while (q.Pop(ctx)) ++got;
    ++ended;
  };
  std::thread a(consume), b(consume);
  for (int i = 0; i < 200; ++i) {
    while (!q.TryPush(i)) std::this_thread::yield();
  }
  while (got < 200) std::this_thread::yield();
  EXPECT_EQ(ended.load(), 0);
  cancel();
  a.join();
  b.join();
  EXPECT_EQ(ended.load(), 2);
}

TEST(BoundedQueueTest, ProducerConsumerAcrossThreads) {
  BoundedQueue<int> q(16);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> sum{0};
  std::thread consumer([&, ctx = ctx] {
    while (auto v = q.Pop(ctx)) sum += *v;
  });
  int pushed = 0;
  for (int i = 1; i <= 1000; ++i) {
    while (!q.TryPush(i)) std::this_thread::yield();
    pushed += i;
  }
  q.Close();
  consumer.join();
  EXPECT_EQ(sum.load(), pushed);
}

}  // namespace
}  // namespace vellumix::base
