/*
 * Checks that an error keeps its identity while its message grows, and that the try macros pass
 * values through and return errors early. Three small functions call one another, so a failure in
 * the innermost one travels through both macros.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/matchers.h"

namespace vellumix::base {
namespace {

using testing::ErrorIs;
using testing::ErrorMessage;
using testing::IsOk;

constexpr ErrorKind kNotFound{"not found"};
constexpr ErrorKind kOther{"not found"};  // same text, different identity

Result<int> find(bool ok) {
  if (!ok) return kNotFound;
  return 42;
}

Result<int> lookup(bool ok) {
  // On success v is 42 and the result 43; on failure the function returns here with the prefix
  // added.
  int v = VX_TRY_WRAP(find(ok), "store: lookup");
  return v + 1;
}

Status outer(bool ok) {
  VX_TRY(lookup(ok));
  return Ok();
}

TEST(ErrorTest, IdentitySurvivesWrappingAndIsByAddressNotText) {
  // Each Wrap goes in front, so the last one applied is read first.
  Error e = Error(kNotFound).Wrap("history: get").Wrap("popup: load");
  EXPECT_EQ(e.Message(), "popup: load: history: get: not found");
  EXPECT_TRUE(e.Is(kNotFound));
  EXPECT_FALSE(e.Is(kOther));
}

TEST(ErrorTest, WithMessageAndMarkKeepIdentities) {
  Error e = Error(kNotFound).WithMessage("not found: \"x\"").Mark(kOther);
  EXPECT_EQ(e.Message(), "not found: \"x\"");
  EXPECT_TRUE(e.Is(kNotFound));
  EXPECT_TRUE(e.Is(kOther));
}

TEST(ErrorTest, WithDetailAppendsToTheKindAndKeepsIdentities) {
  static constexpr ErrorKind kKind{"store: not found"};
  Error e = Error(kKind).WithDetail("id 7");
  EXPECT_EQ(e.Message(), "store: not found: id 7");
  EXPECT_TRUE(e.Is(kKind));
  // Wrap adds at the front and WithDetail at the very end, after the earlier detail.
  Error wrapped = e.Wrap("get").WithDetail("x");
  EXPECT_EQ(wrapped.Message(), "get: store: not found: id 7: x");
  EXPECT_TRUE(wrapped.Is(kKind));
}

TEST(ErrorTest, FromErrnoIsLowerCaseAndKeepsErrno) {
  Error e = Error::FromErrno(EACCES).Wrap("mkdir /x");
  EXPECT_EQ(e.Message(), "mkdir /x: permission denied");
  EXPECT_EQ(e.Errno(), EACCES);
}

TEST(ErrorTest, TryMacrosPropagateValuesAndWrappedErrors) {
  EXPECT_EQ(lookup(true).value(), 43);
  EXPECT_THAT(lookup(false), ErrorMessage("store: lookup: not found"));
  EXPECT_THAT(outer(false), ErrorIs(kNotFound));
  EXPECT_THAT(outer(true), IsOk());
}

}  // namespace
}  // namespace vellumix::base
