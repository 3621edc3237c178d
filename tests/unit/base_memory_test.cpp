#include "base/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/wait_for.h"

namespace vellumix::base {
namespace {

using namespace std::chrono_literals;

// A burst of requests gives back once, after the quiet spell that ends it: the caches first,
// then the heap.
TEST(MemoryGiveBackTest, ABurstGivesBackOnceAfterItsQuietSpell) {
  std::atomic<int> released{0};
  MemoryGiveBack giveBack(Context::Background(), [&](const Context&) { ++released; },
                          {.quiet = 20ms, .latest = 1h});
  EXPECT_FALSE(giveBack.Pending());
  for (int i = 0; i < 100; ++i) GiveBackSoon();
  EXPECT_TRUE(giveBack.Pending());
  ASSERT_TRUE(testing::WaitUntil([&] { return giveBack.Count() == 1; }));
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(giveBack.Pending());
  // The next spell gives back again.
  GiveBackSoon();
  ASSERT_TRUE(testing::WaitUntil([&] { return giveBack.Count() == 2; }));
  EXPECT_EQ(released.load(), 2);
}

// Requests that never pause still give back, at the latest the spell's bound after the first.
TEST(MemoryGiveBackTest, ASpellThatNeverPausesStillGivesBack) {
  MemoryGiveBack giveBack(Context::Background(), nullptr, {.quiet = 1h, .latest = 30ms});
  const auto start = Clock::now();
  while (giveBack.Count() == 0 && Clock::now() - start < 30s) {
    GiveBackSoon();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(giveBack.Count(), 1);
}

// GiveBackSoon reaches the one installed last, and nothing once it is gone; the task ends with
// its context.
TEST(MemoryGiveBackTest, OnlyTheInstalledOneIsAskedAndItEndsWithItsContext) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  {
    MemoryGiveBack first(ctx, nullptr, {.quiet = 1h, .latest = 1h});
    {
      MemoryGiveBack second(ctx, nullptr, {.quiet = 1h, .latest = 1h});
      GiveBackSoon();
      EXPECT_TRUE(second.Pending());
      EXPECT_FALSE(first.Pending());
    }
    GiveBackSoon();  // the second is gone and was the one installed: nobody is asked
    EXPECT_FALSE(first.Pending());
    first.Soon();
    cancel();
  }
  GiveBackSoon();  // none installed: does nothing, and does not fail
  SUCCEED();
}

}  // namespace
}  // namespace vellumix::base
