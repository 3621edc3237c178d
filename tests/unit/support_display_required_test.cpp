#include "support/display_required.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace vellumix::testing {
namespace {

// What a fixture's SetUp does without a display, and whether it went on afterwards.
struct SetUpWithoutDisplay {
  bool wentOn = false;
  void Run() {
    // Both outcomes must return from Run at this point; the flag below stays false only if they
    // do.
    VX_SKIP_WITHOUT_DISPLAY("Xvfb did not start");
    wentOn = true;
  }
};

// Runs setUp with the results it records intercepted into `results`, before they reach this test.
void runIntercepted(SetUpWithoutDisplay& setUp, ::testing::TestPartResultArray* results) {
  ::testing::ScopedFakeTestPartResultReporter reporter(
      ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, results);
  setUp.Run();
}

TEST(DisplayRequiredTest, OnlyTheValueOneRequiresADisplay) {
  const struct {
    std::optional<std::string> value;
    // The match is exact: "true" does not count, nor does a variable that is set but empty.
    bool required;
  } cases[] = {{std::nullopt, false}, {"", false}, {"0", false}, {"true", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env("VX_REQUIRE_XVFB", c.value);
    EXPECT_EQ(DisplayRequired(), c.required);
  }
}

TEST(DisplayRequiredTest, WithoutTheRequirementTheTestIsSkipped) {
  ScopedEnv env("VX_REQUIRE_XVFB", std::nullopt);
  SetUpWithoutDisplay setUp;
  ::testing::TestPartResultArray results;
  runIntercepted(setUp, &results);
  ASSERT_EQ(results.size(), 1);
  EXPECT_TRUE(results.GetTestPartResult(0).skipped());
  EXPECT_STREQ(results.GetTestPartResult(0).message(), "Xvfb did not start");
  EXPECT_FALSE(setUp.wentOn);
}

TEST(DisplayRequiredTest, WithTheRequirementTheTestFailsFatallyAtTheCallSite) {
  ScopedEnv env("VX_REQUIRE_XVFB", "1");
  SetUpWithoutDisplay setUp;
  ::testing::TestPartResultArray results;
  runIntercepted(setUp, &results);
  ASSERT_EQ(results.size(), 1);
  const auto& result = results.GetTestPartResult(0);
  EXPECT_TRUE(result.fatally_failed());
  EXPECT_THAT(result.message(), ::testing::HasSubstr("Xvfb did not start"));
  EXPECT_THAT(result.message(), ::testing::HasSubstr("VX_REQUIRE_XVFB=1"));
  // The failure has to carry the file of the macro's use, not that of a shared helper.
  EXPECT_THAT(result.file_name(), ::testing::EndsWith("support_display_required_test.cpp"));
  EXPECT_FALSE(setUp.wentOn);
}

}  // namespace
}  // namespace vellumix::testing
