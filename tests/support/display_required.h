#pragma once
// What a test does when it cannot reach a display: Xvfb did not start, or a tool it drives the
// display with is not installed. On a workstation it skips; in a run that requires a display
// (VX_REQUIRE_XVFB=1, which `make test` sets under CI) it fails, so that a machine without them
// cannot pass a run in which the X and GUI suites never ran.
//
//   XvfbServer x;
//   if (!x.Ok()) VX_SKIP_WITHOUT_DISPLAY(x.Problem());
//   if (!base::LookPath("xdotool")) VX_SKIP_WITHOUT_DISPLAY("xdotool is not installed");
//
// Outside a GoogleTest case (a main() that starts Xvfb before the tests), ask DisplayRequired().

#include <gtest/gtest.h>

#include <string>

namespace vellumix::testing {

// Whether the environment says a display is required: VX_REQUIRE_XVFB is "1".
bool DisplayRequired();

// For VX_SKIP_WITHOUT_DISPLAY: records a fatal failure at file:line where DisplayRequired(),
// a skip otherwise.
void EndWithoutDisplay(const std::string& reason, const char* file, int line);

}  // namespace vellumix::testing

// Ends the calling test (a statement in a TEST body, SetUp or a void helper) for `reason`, a
// std::string: a skip, or a fatal failure where DisplayRequired(). The failure is fatal so that
// a fixture's SetUp that ends here keeps the test body from running without what it set up.
#define VX_SKIP_WITHOUT_DISPLAY(reason) \
  return ::vellumix::testing::EndWithoutDisplay((reason), __FILE__, __LINE__)
