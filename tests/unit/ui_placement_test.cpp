// Popup placement: parsing captured xdotool / xrandr output, the arithmetic of both placements,
// and the tool runs through fake tools on PATH.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "base/process.h"
#include "platform/x11/window_queries.h"
#include "support/display_required.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "ui/placement.h"

namespace vellumix::ui {
namespace {

using ::testing::ElementsAre;

struct PlaceCase {
  std::string name;
  std::vector<ScreenRect> screens;
  std::optional<Point> mouse;
  Point nearCursor;
  Point centred;
};

class PlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceTest, BothPlacements) {
  const auto& c = GetParam();
  EXPECT_EQ(placeNearCursor(c.mouse, c.screens, 200, 300), c.nearCursor);
  EXPECT_EQ(placeCenterScreen(c.mouse, c.screens, 200, 300), c.centred);
}

const std::vector<ScreenRect> kOne{{0, 0, 1920, 1080}};

INSTANTIATE_TEST_SUITE_P(
    Table, PlaceTest,
    ::testing::Values(
        PlaceCase{"top_left", kOne, Point{100, 100}, {120, 120}, {860, 390}},
        PlaceCase{"bottom_right", kOne, Point{1900, 1060}, {1690, 750}, {860, 390}},
        PlaceCase{"narrow_monitor", {{0, 0, 300, 1080}}, Point{150, 100}, {5, 120}, {50, 390}},
        PlaceCase{"second_monitor",
                  {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}},
                  Point{2000, 500},
                  {2020, 520},
                  {3100, 570}},
        // In the gap below the shorter first monitor: the first monitor's bounds are used.
        PlaceCase{"gap",
                  {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}},
                  Point{100, 1300},
                  {120, 990},
                  {860, 390}},
        PlaceCase{"no_pointer", kOne, std::nullopt, {860, 390}, {860, 390}},
        PlaceCase{"no_pointer_first_monitor",
                  {{1920, 0, 2560, 1440}, {0, 0, 1920, 1080}},
                  std::nullopt,
                  {3100, 570},
                  {3100, 570}},
        PlaceCase{"tiny_monitor", {{0, 0, 150, 150}}, Point{10, 10}, {5, 5}, {0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(PlaceTest, SizesAreTruncated) {
  EXPECT_EQ(placeCenterScreen(Point{1, 1}, kOne, 200.9, 300.9), (Point{860, 390}));
}

// Fake tools first on PATH: each test writes the scripts it needs. DISPLAY names a display with
// no server, so the X connection is refused and the tools are the path taken.
class FakeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    oldDisplay_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("PATH", (dir_.Path() + ":/usr/bin:/bin").c_str(), 1);
    setenv("DISPLAY", ":59999", 1);
    ASSERT_TRUE(x11::PointerPosition().error().Is(x11::ErrNoDisplay));
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    if (oldDisplay_.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", oldDisplay_.c_str(), 1);
    }
  }

  void tool(const std::string& name, const std::string& body) {
    const std::string path = dir_.File(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_.File(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir dir_;
  std::string oldPath_;
  std::string oldDisplay_;
};

constexpr std::string_view kXrandrTwoMonitors =
    "Screen 0: minimum 320 x 200, current 4480 x 1440, maximum 16384 x 16384\n"
    "eDP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 344mm x "
    "194mm\n"
    "   1920x1080     60.01*+  59.97    59.96    48.00\n"
    "HDMI-1 connected 2560x1440+1920+0 (normal left inverted right x axis y axis) 597mm x 336mm\n"
    "   2560x1440     59.95*+\n";

TEST_F(FakeToolsTest, PointerAndMonitorsFromTheTools) {
  tool("xdotool", "echo X=2000; echo Y=500; echo SCREEN=0");
  tool("xrandr", std::string("cat <<'OUT'\n") + std::string(kXrandrTwoMonitors) + "OUT");
  auto mouse = getMousePosition();
  ASSERT_TRUE(mouse.has_value());
  EXPECT_EQ(*mouse, (Point{2000, 500}));
  EXPECT_EQ(getScreenForPoint(2000, 500), (ScreenRect{1920, 0, 2560, 1440}));
  EXPECT_EQ(positionNearCursor(200, 300), (Point{2020, 520}));
}

TEST_F(FakeToolsTest, FailingXdotoolCentresOnTheFirstMonitor) {
  tool("xdotool", "echo 'Error: no display' >&2; exit 1");
  tool("xrandr", "echo 'A connected 1920x1080+0+0 (normal)'");
  auto mouse = getMousePosition();
  ASSERT_FALSE(mouse.has_value());
  EXPECT_EQ(mouse.error().Message(), "xdotool not available: exit status 1");
  EXPECT_EQ(positionNearCursor(200, 300), (Point{860, 390}));
  EXPECT_EQ(positionCenterScreen(200, 300), (Point{860, 390}));
}

TEST_F(FakeToolsTest, MissingToolsUseTheDefaults) {
  // Neither tool on PATH (the directory holds nothing, /usr/bin has the real ones only when
  // installed, so point PATH at the empty directory alone).
  setenv("PATH", dir_.Path().c_str(), 1);
  auto mouse = getMousePosition();
  ASSERT_FALSE(mouse.has_value());
  EXPECT_THAT(mouse.error().Message(),
              ::testing::StartsWith("xdotool not available: exec: \"xdotool\""));
  EXPECT_THAT(getAllScreens(), ElementsAre(kDefaultScreen));
  EXPECT_EQ(positionNearCursor(200, 300), (Point{860, 390}));
}

TEST_F(FakeToolsTest, HungToolIsStoppedByTheTimeLimit) {
  tool("xdotool", "exec sleep 30");
  tool("xrandr", "exec sleep 30");
  auto mouse = getMousePosition();
  ASSERT_FALSE(mouse.has_value());
  EXPECT_EQ(mouse.error().Message(), "xdotool not available: signal: killed");
  EXPECT_THAT(getAllScreens(), ElementsAre(kDefaultScreen));
}

TEST_F(FakeToolsTest, MoveAddressesTheGivenWindow) {
  tool("xdotool", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"");
  moveWindow("4194311", -60, 120);
  EXPECT_EQ(read("args"), "windowmove\n--\n4194311\n-60\n120\n");
  moveWindow("", 5, 6);
  EXPECT_EQ(read("args"), "getactivewindow\nwindowmove\n--\n5\n6\n");
}

// The same placements through the X server in-process: a private Xvfb whose screen RandR splits
// into the two monitors of the worked examples (1920 x 1080 at 0, 0 and 2560 x 1440 at 1920, 0),
// with tools on PATH that fail, so any answer that came from a tool would show.
class XcbPlacementTest : public FakeToolsTest {
 protected:
  void SetUp() override {
    FakeToolsTest::SetUp();
    testing::XvfbServer::Options options;
    options.screen = "4480x1440x24";
    x_ = std::make_unique<testing::XvfbServer>(options);
    if (!x_->Ok()) VX_SKIP_WITHOUT_DISPLAY(x_->Problem());
    setenv("DISPLAY", x_->Display().c_str(), 1);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--setmonitor", "left", "1920/508x1080/286+0+0", "screen"},
          std::vector<std::string>{"--setmonitor", "right", "2560/677x1440/381+1920+0", "none"}}) {
      auto run = base::Run("/usr/bin/xrandr", args);
      ASSERT_TRUE(run.has_value() && run->Success()) << args[1];
    }
    tool("xdotool", "exit 1");
    tool("xrandr", "exit 1");
  }
  void pointer(std::int64_t x, std::int64_t y) {
    auto run = base::Run("/usr/bin/xdotool", {"mousemove", std::to_string(x), std::to_string(y)});
    ASSERT_TRUE(run.has_value() && run->Success());
  }
  std::unique_ptr<testing::XvfbServer> x_;
};

TEST_F(XcbPlacementTest, WorkedExamplesThroughRandRMonitors) {
  EXPECT_THAT(getAllScreens(),
              ElementsAre(ScreenRect{0, 0, 1920, 1080}, ScreenRect{1920, 0, 2560, 1440}));
  struct Case {
    Point pointer;
    Point nearCursor;
    Point centred;
  };
  for (const Case& c :
       {Case{{100, 100}, {120, 120}, {860, 390}}, Case{{1900, 1060}, {1690, 750}, {860, 390}},
        Case{{2000, 500}, {2020, 520}, {3100, 570}}, Case{{100, 1300}, {120, 990}, {860, 390}}}) {
    pointer(c.pointer.x, c.pointer.y);
    auto mouse = getMousePosition();
    ASSERT_TRUE(mouse.has_value());
    EXPECT_EQ(*mouse, c.pointer);
    EXPECT_EQ(positionNearCursor(200, 300), c.nearCursor) << c.pointer.x << "," << c.pointer.y;
    EXPECT_EQ(positionCenterScreen(200, 300), c.centred) << c.pointer.x << "," << c.pointer.y;
  }
}

// Every show asks for the popup to be kept off the task bar. On a window not mapped yet the two
// states join what its toolkit wrote there, once, however often the popup is shown.
TEST_F(XcbPlacementTest, SkipTaskbarAddsItsStatesOnce) {
  xcb_connection_t* c = xcb_connect(x_->Display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  auto atom = [&](std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
  };
  auto states = [&](xcb_window_t w) {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
    std::vector<xcb_atom_t> out;
    if (reply != nullptr) {
      const auto* a = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      out.assign(a, a + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
  };
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t above = atom("_NET_WM_STATE_ABOVE");
  struct Case {
    std::vector<xcb_atom_t> before;
  };
  for (const Case& k : {Case{{}}, Case{{above}}, Case{{above, atom("_NET_WM_STATE_SKIP_PAGER")}}}) {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(k.before.size()), k.before.data());
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // applied
    for (int show = 0; show < 3; ++show) ASSERT_TRUE(x11::SkipTaskbar(w).has_value());
    std::vector<xcb_atom_t> want = k.before;
    for (xcb_atom_t a : {atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")}) {
      if (std::find(want.begin(), want.end(), a) == want.end()) want.push_back(a);
    }
    EXPECT_EQ(states(w), want) << k.before.size() << " states before";
  }
  xcb_disconnect(c);
}

TEST_F(XcbPlacementTest, NoActiveWindowWithoutAWindowManager) {
  auto active = x11::ActiveWindow();
  ASSERT_FALSE(active.has_value());
  EXPECT_TRUE(active.error().Is(x11::ErrNoActiveWindow));
}

// The process keeps one X connection. When the server ends and another starts on the same display
// (test servers one after another, a restarted session), the first call that follows gets the
// new server's answer, not the error of the old connection.
TEST(XcbConnectionTest, AServerStartedAgainOnTheSameDisplayAnswersTheFirstCall) {
  struct Case {
    const char* name;
    std::function<base::Status()> call;  // Ok: the new server answered
  };
  auto answered = [](const auto& result) -> base::Status {
    if (result) return base::Ok();
    return result.error();
  };
  const Case cases[] = {
      {"PointerPosition", [&] { return answered(x11::PointerPosition()); }},
      {"Monitors", [&] { return answered(x11::Monitors()); }},
      // Without a window manager the new server names no active window: an answer all the same.
      {"ActiveWindow",
       [&] {
         auto active = x11::ActiveWindow();
         if (!active && active.error().Is(x11::ErrNoActiveWindow)) return base::Ok();
         return answered(active);
       }},
  };
  // Both servers serve one display number, far above the lowest free one that other tests' servers
  // take, so that none of them takes it between the two.
  testing::XvfbServer::Options options;
  options.display = ":" + std::to_string(600 + getpid() % 300);
  testing::ScopedEnv display("DISPLAY", options.display);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      testing::XvfbServer old(options);
      if (!old.Ok()) VX_SKIP_WITHOUT_DISPLAY(options.display + ": " + old.Problem());
      ASSERT_TRUE(c.call().has_value()) << "the first server";
    }
    testing::XvfbServer again(options);
    ASSERT_TRUE(again.Ok()) << options.display << ": " << again.Problem();
    const base::Status st = c.call();
    EXPECT_TRUE(st.has_value()) << st.error().Message();
  }
}

}  // namespace
}  // namespace vellumix::ui
