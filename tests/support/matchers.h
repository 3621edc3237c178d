#pragma once
// GoogleTest matchers for Result / Status / Error.
//   EXPECT_THAT(repo.Insert(ctx, clip), IsOk());
//   EXPECT_THAT(store.Set(ctx, "k", "v"), ErrorIs(settings::ErrInvalidSetting));
//   EXPECT_THAT(result, ErrorMessage("history: get by id: not found"));

#include <gmock/gmock.h>

#include "base/error.h"

namespace vellumix::testing {

MATCHER(IsOk, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "failed with \"" << arg.error().Message() << "\"";
  return false;
}

// An ErrorKind's identity is its address, so the matcher holds a pointer, never a copy.
MATCHER_P(ErrorIsKindAt, kind, "fails with error kind \"" + std::string(kind->text) + "\"") {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with \"" << arg.error().Message() << "\"";
  return arg.error().Is(*kind);
}

inline auto ErrorIs(const base::ErrorKind& kind) { return ErrorIsKindAt(&kind); }

MATCHER_P(ErrorMessage, text, "fails with message \"" + std::string(text) + "\"") {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with \"" << arg.error().Message() << "\"";
  return arg.error().Message() == std::string(text);
}

}  // namespace vellumix::testing
