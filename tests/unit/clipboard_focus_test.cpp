// Window focus: the tools' answers and failures through a fake xdotool on PATH, and a real
// activation on a private X server with a window manager.

#include "clipboard/focus.h"

#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/process.h"
#include "base/strings.h"
#include "support/display_required.h"
#include "support/matchers.h"
#include "support/scoped_desktop.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xvfb.h"
#include "unit/clipboard_test_support.h"

namespace vellumix::clipboard {
namespace {

using ::vellumix::testing::ErrorMessage;
using ::vellumix::testing::FakeTools;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::ScopedDesktop;
using ::vellumix::testing::ScopedEnv;
using ::vellumix::testing::WaitUntil;
using ::vellumix::testing::XvfbServer;

TEST(RedactWindowIDTest, ShortensLongIDs) {
  EXPECT_EQ(redactWindowID(""), "<empty>");
  EXPECT_EQ(redactWindowID("123456"), "123456");
  EXPECT_EQ(redactWindowID("12345678"), "123456…");
  EXPECT_EQ(redactWindowID("42"), "42");
}

class FocusFakeTest : public ::testing::Test {
 protected:
  FocusFakeTest() : path_("PATH", tools_.PathFirst()) {}
  FakeTools tools_;
  ScopedEnv path_;
  ScopedDesktop desktop_{platform::NewToolsDesktop()};
};

TEST_F(FocusFakeTest, CaptureActiveWindowID) {
  struct Case {
    std::string script;
    base::Result<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"([ "$*" = getactivewindow ] && printf '  62914563\n')", std::string("62914563")},
      {"printf '\\n \\n'", base::Error("focus: getactivewindow: xdotool printed no window id")},
      {"exit 1", base::Error("focus: getactivewindow: exit status 1")},
      {"exec sleep 30", base::Error("focus: getactivewindow: timed out after 2s")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    tools_.Write("xdotool", c.script);
    auto got = CaptureActiveWindowID();
    if (c.want) {
      EXPECT_EQ(got, *c.want);
    } else {
      EXPECT_THAT(got, ErrorMessage(c.want.error().Message()));
    }
  }
}

TEST_F(FocusFakeTest, ActivateWindow) {
  tools_.Write("xdotool", R"(printf '%s\n' "$*" >> "$DIR/calls")");
  EXPECT_THAT(ActivateWindow(""), ErrorMessage("focus: activate: empty window id"));
  EXPECT_EQ(tools_.ReadFile("calls"), "") << "nothing runs for an empty id";
  EXPECT_THAT(ActivateWindow("12345"), IsOk());
  EXPECT_EQ(tools_.ReadFile("calls"), "windowactivate --sync 12345\n");

  tools_.Write("xdotool", "exit 1");
  EXPECT_THAT(ActivateWindow("12345"),
              ErrorMessage("focus: windowactivate \"12345\": exit status 1"));
  // A window manager that never confirms the activation cannot hang the paste.
  tools_.Write("xdotool", "exec sleep 30");
  EXPECT_THAT(ActivateWindow("12345"),
              ErrorMessage("focus: windowactivate \"12345\": timed out after 2s"));
}

TEST(FocusMissingTest, WithoutXdotool) {
  vellumix::testing::TempDir empty;
  ScopedEnv path("PATH", empty.Path());
  ScopedDesktop desktop(platform::NewToolsDesktop());
  EXPECT_THAT(CaptureActiveWindowID(),
              ErrorMessage("focus: getactivewindow: exec: \"xdotool\": executable file not found "
                           "in $PATH"));
  EXPECT_THAT(ActivateWindow("7"),
              ErrorMessage("focus: windowactivate \"7\": exec: \"xdotool\": executable file not "
                           "found in $PATH"));
}

TEST(FocusRealTest, ActivatesAWindowAndReadsItBack) {
  XvfbServer x(XvfbServer::Options{.windowManager = true});
  if (!x.Ok()) VX_SKIP_WITHOUT_DISPLAY(x.Problem());
  ASSERT_EQ(x.WindowManagerProblem(), "");
  ScopedEnv display("DISPLAY", x.Display());

  // Two windows, each activated in turn once the window manager has put it on screen (found
  // before that, a window is not yet the window manager's to activate, and taking it over later
  // gives it the focus away from the one just activated).
  auto first = base::Child::Start("xterm", {"-title", "vx-first"}, "");
  auto second = base::Child::Start("xterm", {"-title", "vx-second"}, "");
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  auto find = [](const std::string& title) -> std::string {
    std::string id;
    (void)WaitUntil([&] {
      base::RunOptions options;
      options.timeout = std::chrono::seconds(2);
      auto run = base::Run("xdotool", {"search", "--onlyvisible", "--name", title}, options);
      if (!run || !run->Success() || base::TrimSpace(run->out).empty()) return false;
      std::string out(base::TrimSpace(run->out));
      id = out.substr(0, out.find('\n'));
      return true;
    });
    return id;
  };
  std::string firstID = find("vx-first");
  std::string secondID = find("vx-second");
  ASSERT_FALSE(firstID.empty());
  ASSERT_FALSE(secondID.empty());

  // The window manager publishes the active window once it manages one.
  ASSERT_TRUE(WaitUntil([] { return CaptureActiveWindowID().has_value(); }));
  // Right after an activation that xdotool saw take effect, openbox may name no active window for
  // a moment (the old window's focus-out reaches it after it named the new one), so the read-back
  // waits until the window manager settles on the window; a read that never gives it, or gives
  // another, still fails.
  for (const std::string& id : {firstID, secondID, firstID}) {
    ASSERT_THAT(ActivateWindow(id), IsOk());
    base::Result<std::string> seen = base::Error("not read");
    EXPECT_TRUE(WaitUntil(
        [&] {
          seen = CaptureActiveWindowID();
          return seen == id;
        },
        std::chrono::seconds(10), [&] { return seen ? *seen : seen.error().Message(); }))
        << "activated " << id;
  }
}

}  // namespace
}  // namespace vellumix::clipboard
