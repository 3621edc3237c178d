#pragma once
// The history tests' fixture: a store in a fresh database file, with a logger whose lines a test
// can read back, and the clips they insert.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/database.h"
#include "domain/clip.h"
#include "hash/hash.h"
#include "history/repository.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "unit/database_test_support.h"

namespace vellumix::history {

// 2026-12-14T13:07:45Z
inline constexpr std::int64_t kBase = 1797253665;

inline domain::Clip textClip(const std::string& content, std::int64_t unixSeconds,
                             std::int64_t nanos = 0) {
  domain::Clip c;
  c.Type = domain::ClipType::Text();
  c.Content = content;
  c.Hash = hash::String(content);
  c.CreatedAt = domain::Time::FromUnix(unixSeconds, nanos);
  return c;
}

inline domain::Clip imageClip(const std::string& bytes, std::int64_t unixSeconds) {
  domain::Clip c;
  c.Type = domain::ClipType::Image();
  c.Hash = hash::Bytes(bytes);
  c.CreatedAt = domain::Time::FromUnix(unixSeconds);
  return c;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = database::Database::Open(dir_.File("vellumix.db"), logs_.Logger());
    ASSERT_THAT(db, vellumix::testing::IsOk());
    db_ = std::move(*db);
    repo_ = std::make_unique<Repository>(*db_, logs_.Logger());
    logs_.Clear();
  }

  // Stores `c`; its id, or -1 (and a failure) when the store refused it.
  std::int64_t insert(const domain::Clip& c) {
    auto id = repo_->Insert(ctx_, c);
    EXPECT_THAT(id, vellumix::testing::IsOk());
    return id.value_or(-1);
  }

  vellumix::testing::TempDir dir_;
  vellumix::testing::LogCapture logs_;
  base::Context ctx_ = base::Context::Background();
  std::unique_ptr<database::Database> db_;
  std::unique_ptr<Repository> repo_;
};

}  // namespace vellumix::history
