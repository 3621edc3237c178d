// The desktop tools as the platform runs and reads them: captured output of `xrandr --current`,
// `xdotool getmouselocation --shell` and window ids, and the window calls over a fake xdotool and
// ps on PATH (their answers, their failures, a hung tool).
#include <gmock/gmock.h>

#include <string_view>

#include "platform/tools/windows.h"
#include "support/matchers.h"
#include "unit/clipboard_test_support.h"

namespace vellumix::tools {
namespace {

using platform::Position;
using platform::Rect;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vellumix::testing::ErrorMessage;
using ::vellumix::testing::FakeTools;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::ScopedEnv;

// Covers what the parser must tell apart: the word "primary" before a geometry, indented mode
// lines that also contain sizes, a disconnected output, and DP-2, which is connected but has no
// geometry and so yields no monitor.
constexpr std::string_view kXrandrTwoMonitors =
    "Screen 0: minimum 320 x 200, current 4480 x 1440, maximum 16384 x 16384\n"
    "eDP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 344mm x "
    "194mm\n"
    "   1920x1080     60.01*+  59.97    59.96    48.00\n"
    "   1680x1050     59.95    59.88\n"
    "DP-1 disconnected (normal left inverted right x axis y axis)\n"
    "HDMI-1 connected 2560x1440+1920+0 (normal left inverted right x axis y axis) 597mm x 336mm\n"
    "   2560x1440     59.95*+\n"
    "DP-2 connected (normal left inverted right x axis y axis)\n";

// xrandr prints size before offset while Rect starts with the offset: 2560x1440+1920+0 becomes
// {1920, 0, 2560, 1440}.
TEST(ParseMonitorsTest, ConnectedOutputsWithGeometryInOrder) {
  EXPECT_THAT(ParseMonitors(kXrandrTwoMonitors),
              ElementsAre(Rect{0, 0, 1920, 1080}, Rect{1920, 0, 2560, 1440}));
}

TEST(ParseMonitorsTest, NoneListedIsEmpty) {
  const std::string_view cases[] = {
      "",
      "Screen 0: minimum 8 x 8, current 1920 x 1080\nDP-1 disconnected (normal left x axis)\n",
      "HDMI-1 connected (normal left inverted right x axis y axis)\n",
      "garbage\n\n\n",
  };
  for (auto out : cases) EXPECT_THAT(ParseMonitors(out), IsEmpty()) << out;
}

TEST(ParseMonitorsTest, FieldForms) {
  // Xvfb's own form; a geometry without offsets; unparsable offsets count as 0.
  EXPECT_THAT(ParseMonitors("screen connected 1920x1080+0+0 0mm x 0mm\n"),
              ElementsAre(Rect{0, 0, 1920, 1080}));
  EXPECT_THAT(ParseMonitors("X connected 800x600 (normal)\n"), ElementsAre(Rect{0, 0, 800, 600}));
  // Each offset is read on its own: "a" counts as 0, and the 7 after it is still used.
  EXPECT_THAT(ParseMonitors("X connected 800x600+a+7 (normal)\n"),
              ElementsAre(Rect{0, 7, 800, 600}));
}

TEST(ParseMouseLocationTest, ReadsXAndY) {
  EXPECT_EQ(ParseMouseLocation("X=1900\nY=1060\nSCREEN=0\nWINDOW=6291470\n"),
            (Position{1900, 1060}));
  // Line order doesn't matter, and a bad value does not block a later good one: X=oops is passed
  // over and X=7 counts.
  EXPECT_EQ(ParseMouseLocation("Y=5\nX=oops\nX=7\n"), (Position{7, 5}));
  EXPECT_EQ(ParseMouseLocation("X=12\n"), (Position{12, 0}));
  EXPECT_EQ(ParseMouseLocation("X=abc\nY=\n"), (Position{0, 0}));
}

// 0 stands for "no id". The whole text must be a number, so "12ab" is not read as 12, and
// 4294967296 is 2^32, one more than 32 bits can hold.
TEST(ParseWindowIDTest, DecimalAndHexadecimalOnly) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"4194311", 4194311}, {"0x400007", 0x400007}, {"", 0}, {"0x", 0}, {"12ab", 0}, {"-5", 0},
      {"4294967296", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseWindowID(text), want) << text;
}

class WindowToolsTest : public ::testing::Test {
 protected:
  WindowToolsTest() : path_("PATH", tools_.PathFirst()) {}
  // Must stay declared before path_: members are constructed in declaration order, and path_ is
  // initialised from tools_.
  FakeTools tools_;
  ScopedEnv path_;
};

TEST_F(WindowToolsTest, FocusPidAndProcessNameFromTheTools) {
  // The spaces around 4242 check that the answer is trimmed. Only window 4242 has a pid; another
  // id makes the script exit with 1, which is the error WindowPID(7) expects.
  tools_.Write("xdotool", R"(case "$1" in
  getwindowfocus) echo ' 4242 ' ;;
  getwindowpid) [ "$2" = 4242 ] && echo 500 || exit 1 ;;
  key) printf '%s\n' "$2" >> "$DIR/keys" ;;
esac)");
  // "$*" joins the arguments with spaces, so ps answers only to exactly this command line and
  // fails otherwise.
  tools_.Write("ps", R"([ "$*" = "-p 500 -o comm=" ] && echo ' kitty' || exit 1)");
  EXPECT_EQ(FocusedWindow(), 4242u);
  EXPECT_EQ(WindowPID(4242), 500);
  EXPECT_THAT(WindowPID(7), ErrorMessage("exit status 1"));
  EXPECT_EQ(ProcessName(500), "kitty");
  EXPECT_THAT(SendKeyStroke("shift+Insert"), IsOk());
  // The script appends, so a single line also shows that the stroke was sent once.
  EXPECT_EQ(tools_.ReadFile("keys"), "shift+Insert\n");
}

TEST_F(WindowToolsTest, UnusableAnswersAreErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"echo", "xdotool getwindowfocus returned empty id"},
      {"echo nonsense", "not a window id: \"nonsense\""},
      {"exit 1", "exit status 1"},
  };
  for (const auto& [script, want] : cases) {
    // Each round replaces the script. The first two exit with 0, so the error has to come from
    // reading their output; the third fails by its exit status.
    tools_.Write("xdotool", script);
    EXPECT_THAT(FocusedWindow(), ErrorMessage(want)) << script;
  }
  tools_.Write("xdotool", "echo 12x");
  // Trailing characters spoil the whole answer; it is not read as pid 12.
  EXPECT_THAT(WindowPID(1), ErrorMessage("xdotool getwindowpid printed \"12x\""));
}

TEST_F(WindowToolsTest, AHungToolCannotHangACaller) {
  // exec makes sleep replace the shell, so the process the caller started is the one that hangs.
  // Its 30 s lie far beyond the 2 s limit, so only the timeout can end the call with this message.
  tools_.Write("xdotool", "exec sleep 30");
  EXPECT_THAT(SendKeyStroke("ctrl+v"), ErrorMessage("timed out after 2s"));
}

}  // namespace
}  // namespace vellumix::tools
