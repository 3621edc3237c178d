/*
 * Turns an unreachable display into a skipped or a failed test, reading the environment afresh
 * each time.
 */
#include "support/display_required.h"

#include <cstdlib>
#include <string_view>

namespace vellumix::testing {

bool DisplayRequired() {
  const char* value = std::getenv("VX_REQUIRE_XVFB");
  // Null is ruled out first because a string_view must not be built from it; "true" or "01" counts
  // as not required.
  return value != nullptr && std::string_view(value) == "1";
}

void EndWithoutDisplay(const std::string& reason, const char* file, int line) {
  if (DisplayRequired()) {
    GTEST_FAIL_AT(file, line) << "VX_REQUIRE_XVFB=1 requires a display, and this test cannot "
                                 "reach one: "
                              << reason;
    return;  // GTEST_FAIL_AT, unlike GTEST_FAIL, does not return by itself.
  }
  GTEST_SKIP() << reason;
}

}  // namespace vellumix::testing
