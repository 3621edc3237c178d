// Which clips the pruning removes when creation times tie: copies made within the same second
// share their stored time (whole seconds), and the one recorded first must go first.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "unit/history_test_support.h"

namespace vellumix::history {
namespace {

using ::testing::ElementsAre;
using vellumix::testing::IsOk;

class PruneOrderTest : public HistoryTest {
 protected:
  std::vector<std::string> remaining() {
    std::vector<std::string> out;
    auto clips = repo_->Recent(ctx_, -1);
    EXPECT_THAT(clips, IsOk());
    for (const auto& c : clips.value_or(std::vector<domain::Clip>{})) out.push_back(c.Content);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(PruneOrderTest, WithinOneSecondTheFirstRecordedGoesFirst) {
  // Recorded in this order, all within one second, the later ones with smaller fractions (the
  // stored time keeps whole seconds only).
  insert(textClip("a-first", kBase, 900'000'000));
  insert(textClip("b-second", kBase, 500'000'000));
  insert(textClip("c-third", kBase, 100'000'000));
  insert(textClip("d-fourth", kBase));
  EXPECT_EQ(repo_->EnforceMaxHistory(ctx_, 2).value(), 2);
  EXPECT_THAT(remaining(), ElementsAre("c-third", "d-fourth"));
}

TEST_F(PruneOrderTest, AnOlderSecondStillGoesBeforeATie) {
  insert(textClip("b-tied-1", kBase + 5));
  insert(textClip("a-older", kBase));
  insert(textClip("c-tied-2", kBase + 5));
  EXPECT_EQ(repo_->EnforceMaxHistory(ctx_, 2).value(), 1);
  EXPECT_THAT(remaining(), ElementsAre("b-tied-1", "c-tied-2"));
}

}  // namespace
}  // namespace vellumix::history
