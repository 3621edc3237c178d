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
#include <vector>

#include <xcb/xcb.h>

#include "base/fs.h"
#include "base/process.h"
#include "support/display_required.h"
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
      VX_SKIP_WITHOUT_DISPLAY(x_.Problem());
    }
    for (const char* tool : {"trayer", "xdotool", "xwininfo"}) {
      if (!base::LookPath(tool)) {
        VX_SKIP_WITHOUT_DISPLAY(std::string(tool) + " is not installed");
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

  // The demo's icon window inside trayer's panel, when docked: its id and absolute position.
  struct Icon {
    xcb_window_t id;
    int x, y;
  };
  std::optional<Icon> DockedIcon() {
    const std::string tree = Run("xwininfo", {"-root", "-tree"});
    const auto panel = tree.find("(\"panel\" \"trayer\")");
    if (panel == std::string::npos) return std::nullopt;
    static const std::regex icon(
        R"re((0x[0-9a-f]+) "tray_demo": \("tray_demo" "tray_demo"\)\s+\d+x\d+\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::smatch m;
    const std::string rest = tree.substr(panel);
    if (!std::regex_search(rest, m, icon)) return std::nullopt;
    return Icon{static_cast<xcb_window_t>(std::stoul(m[1], nullptr, 16)), std::stoi(m[2]),
                std::stoi(m[3])};
  }

  // The windows under the pointer as the X server sees them now, from the top-level one down to
  // the innermost one (the one a click reaches).
  std::vector<xcb_window_t> WindowsUnderPointer() {
    if (conn_ == nullptr) conn_.reset(xcb_connect(x_.Display().c_str(), nullptr));
    std::vector<xcb_window_t> chain;
    if (xcb_connection_has_error(conn_.get()) != 0) return chain;
    xcb_window_t w = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data->root;
    for (;;) {
      std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
          xcb_query_pointer_reply(conn_.get(), xcb_query_pointer(conn_.get(), w), nullptr),
          &std::free);
      if (reply == nullptr || reply->child == XCB_NONE) return chain;
      w = reply->child;
      chain.push_back(w);
    }
  }

  testing::XvfbServer x_;
  testing::TempDir dir_;
  std::string demo_;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn_{nullptr, &xcb_disconnect};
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
  std::optional<Icon> at;
  ASSERT_TRUE(WaitUntil([&] { return (at = DockedIcon()).has_value(); }))
      << "the icon never docked in trayer";

  auto calls = [&] { return base::ReadFile(out).value_or(""); };
  // The menu opens at the pointer: the top-level window under the pointer is then one of the
  // demo's (the docked icon sits inside trayer's panel, and a tooltip is placed beside the
  // pointer). A count of the demo's windows would take a tooltip hidden by the click, or a menu
  // still closing from the call before, for the menu.
  auto menuUnderPointer = [&] {
    const std::vector<xcb_window_t> under = WindowsUnderPointer();
    if (under.empty()) return false;
    const std::string ids = Run("xdotool", {"search", "--onlyvisible", "--classname", "tray_demo"});
    return ("\n" + ids).find("\n" + std::to_string(under.front()) + "\n") != std::string::npos;
  };
  // Puts the pointer on the icon where it is now: trayer moves it while it lays out its panel.
  auto pointerOnIcon = [&] {
    at = DockedIcon();
    if (!at) return false;
    Run("xdotool", {"mousemove", std::to_string(at->x + 8), std::to_string(at->y + 8)});
    const std::vector<xcb_window_t> under = WindowsUnderPointer();
    return !under.empty() && under.back() == at->id;
  };
  auto openMenu = [&] {
    // The click goes to the innermost window under the pointer: the icon only once trayer has
    // laid it out in its panel, and no longer a menu of the call before still open over it.
    EXPECT_TRUE(WaitUntil(pointerOnIcon)) << "the icon never came under the pointer";
    Run("xdotool", {"click", "3"});
    // The keys go to the menu only once it is mapped (and then they reach it whatever the load).
    EXPECT_TRUE(WaitUntil(menuUnderPointer)) << "no menu appeared";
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
