// The desktop tools' output as the platform reads it: `xrandr --current`, `xdotool
// getmouselocation --shell` and window ids, from captured output.
#include <gmock/gmock.h>

#include <string_view>

#include "platform/tools/windows.h"

namespace vellumix::tools {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using platform::Position;
using platform::Rect;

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
  EXPECT_THAT(ParseMonitors("X connected 800x600 (normal)\n"),
              ElementsAre(Rect{0, 0, 800, 600}));
  EXPECT_THAT(ParseMonitors("X connected 800x600+a+7 (normal)\n"),
              ElementsAre(Rect{0, 7, 800, 600}));
}

TEST(ParseMouseLocationTest, ReadsXAndY) {
  EXPECT_EQ(ParseMouseLocation("X=1900\nY=1060\nSCREEN=0\nWINDOW=6291470\n"), (Position{1900, 1060}));
  EXPECT_EQ(ParseMouseLocation("Y=5\nX=oops\nX=7\n"), (Position{7, 5}));
  EXPECT_EQ(ParseMouseLocation("X=12\n"), (Position{12, 0}));
  EXPECT_EQ(ParseMouseLocation("X=abc\nY=\n"), (Position{0, 0}));
}

TEST(ParseWindowIDTest, DecimalAndHexadecimalOnly) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"4194311", 4194311}, {"0x400007", 0x400007}, {"", 0},        {"0x", 0},
      {"12ab", 0},          {"-5", 0},              {"4294967296", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseWindowID(text), want) << text;
}

}  // namespace
}  // namespace vellumix::tools
