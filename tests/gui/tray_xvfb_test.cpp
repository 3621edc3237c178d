// The real tray on a private X server with a tray host (trayer): the icon docks, its menu opens
// from the icon and its entries reach the callbacks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xvfb.h"

namespace vellumix::tray {
namespace {

using namespace std::chrono_literals;

using ::vellumix::testing::WaitUntil;

class TrayOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Ok()) {
      GTEST_SKIP() << x_.Problem();
    }
    for (const char* tool : {"trayer", "xdotool", "xwininfo"}) {
      if (!base::LookPath(tool)) {
        GTEST_SKIP() << tool << " is not installed";
      }
    }
    const char* bin = std::getenv("VX_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    demo_ = std::string(bin) + "/tests/tray_demo";
    // For the programs started here: the real display, not the offscreen platform of this test.
    setenv("DISPLAY", x_.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }

  std::string Run(const std::string& tool, const std::vector<std::string>& args) {
    base::RunOptions opts;
    opts.timeout = 10s;
    auto out = base::Run(tool, args, opts);
    EXPECT_TRUE(out.has_value());
    return out ? out->out : std::string();
  }

  // The absolute position of the demo's icon window inside trayer's panel, when docked.
  std::optional<std::pair<int, int>> DockedIcon() {
    const std::string tree = Run("xwininfo", {"-root", "-tree"});
    const auto panel = tree.find("(\"panel\" \"trayer\")");
    if (panel == std::string::npos) return std::nullopt;
    static const std::regex icon(
        R"re("tray_demo": \("tray_demo" "tray_demo"\)\s+\d+x\d+\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::smatch m;
    const std::string rest = tree.substr(panel);
    if (!std::regex_search(rest, m, icon)) return std::nullopt;
    return std::make_pair(std::stoi(m[1]), std::stoi(m[2]));
  }

  testing::XvfbServer x_;
  testing::TempDir dir_;
  std::string demo_;
};

TEST_F(TrayOnXvfb, IconDocksAndItsMenuReachesTheCallbacks) {
  auto trayer = base::Child::Start(
      "trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
      "");
  ASSERT_TRUE(trayer.has_value());
  ASSERT_TRUE(WaitUntil([&] {
    return Run("xwininfo", {"-root", "-tree"}).find("(\"panel\" \"trayer\")") != std::string::npos;
  }));

  const std::string out = dir_.File("calls");
  auto demo = base::Child::Start(demo_, {"--count", "1234", "--out", out}, "");
  ASSERT_TRUE(demo.has_value());
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(WaitUntil([&] { return (at = DockedIcon()).has_value(); }))
      << "the icon never docked in trayer";

  auto calls = [&] { return base::ReadFile(out).value_or(""); };
  auto visibleDemoWindows = [&] {
    const std::string ids = Run("xdotool", {"search", "--onlyvisible", "--classname", "tray_demo"});
    return std::count(ids.begin(), ids.end(), '\n');
  };
  auto openMenu = [&] {
    const auto before = visibleDemoWindows();
    Run("xdotool",
        {"mousemove", std::to_string(at->first + 8), std::to_string(at->second + 8), "click", "3"});
    // The menu is a top-level window of the demo that appears on the click: the keys go to it
    // only once it is mapped (and then they reach it whatever the machine's load).
    EXPECT_TRUE(WaitUntil([&] { return visibleDemoWindows() > before; })) << "no menu appeared";
  };
  // Settings: the second entry (the separator is skipped by the keyboard).
  openMenu();
  // The open menu and the docked icon, for a person to look at.
  const std::string artifacts = std::string(std::getenv("VX_BINARY_DIR")) + "/artifacts";
  if (base::MkdirAll(artifacts, 0755) && base::LookPath("import")) {
    Run("import", {"-window", "root", artifacts + "/tray-menu-screen.png"});
  }
  Run("xdotool", {"key", "Down", "Down", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return calls() == "settings\n"; })) << calls();
  // Quit: the last entry; the demo ends its event loop from the callback.
  openMenu();
  Run("xdotool", {"key", "Up", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return calls() == "settings\nquit\n"; })) << calls();
  EXPECT_TRUE(
      (*demo)->Wait(std::get<0>(base::Context::WithTimeout(base::Context::Background(), 10s))));
}

}  // namespace
}  // namespace vellumix::tray
