// Which clips the pruning removes when creation times tie: copies made within the same second
// share their stored time (whole seconds), and the one recorded first must go first.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hash/hash.h"
#include "history/repository.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "unit/database_test_support.h"

namespace vellumix::history {
namespace {

using ::testing::ElementsAre;
using vellumix::testing::IsOk;
using vellumix::testing::LogCapture;
using vellumix::testing::TempDir;

// 2026-12-14T13:07:45Z
constexpr std::int64_t kBase = 1797253665;

class PruneOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = database::Database::Open(dir_.File("vellumix.db"), logs_.Logger());
    ASSERT_THAT(db, IsOk());
    db_ = std::move(*db);
    repo_ = std::make_unique<Repository>(*db_, logs_.Logger());
  }

  // Inserts a text clip created at `unixSeconds` (+ `nanos`).
  void insert(const std::string& content, std::int64_t unixSeconds, std::int64_t nanos = 0) {
    domain::Clip c = domain::NewTextClip(content, hash::String(content));
    c.CreatedAt = domain::Time::FromUnix(unixSeconds, nanos);
    ASSERT_THAT(repo_->Insert(ctx_, c), IsOk());
  }

  std::vector<std::string> remaining() {
    std::vector<std::string> out;
    auto clips = repo_->Recent(ctx_, -1);
    EXPECT_THAT(clips, IsOk());
    for (const auto& c : clips.value_or(std::vector<domain::Clip>{})) out.push_back(c.Content);
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  LogCapture logs_;
  base::Context ctx_ = base::Context::Background();
  std::unique_ptr<database::Database> db_;
  std::unique_ptr<Repository> repo_;
};

TEST_F(PruneOrderTest, WithinOneSecondTheFirstRecordedGoesFirst) {
  // Recorded in this order, all within one second, the later ones with smaller fractions (the
  // stored time keeps whole seconds only).
  insert("a-first", kBase, 900'000'000);
  insert("b-second", kBase, 500'000'000);
  insert("c-third", kBase, 100'000'000);
  insert("d-fourth", kBase);
  EXPECT_EQ(repo_->EnforceMaxHistory(ctx_, 2).value(), 2);
  EXPECT_THAT(remaining(), ElementsAre("c-third", "d-fourth"));
}

TEST_F(PruneOrderTest, AnOlderSecondStillGoesBeforeATie) {
  insert("b-tied-1", kBase + 5);
  insert("a-older", kBase);
  insert("c-tied-2", kBase + 5);
  EXPECT_EQ(repo_->EnforceMaxHistory(ctx_, 2).value(), 1);
  EXPECT_THAT(remaining(), ElementsAre("b-tied-1", "c-tied-2"));
}

}  // namespace
}  // namespace vellumix::history
