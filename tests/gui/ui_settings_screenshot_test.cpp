// The settings window on a real X server with a window manager, in each theme: saved as PNG
// artefacts under ${VX_BINARY_DIR}/artifacts/ for a person to look at, and checked for the
// theme's window background.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>

#include "base/fs.h"
#include "base/process.h"
#include "support/display_required.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xvfb.h"

namespace vellumix::ui {
namespace {

using namespace std::chrono_literals;

using ::vellumix::testing::WaitUntil;

std::string run(const std::string& tool, const std::vector<std::string>& args) {
  base::RunOptions opts;
  opts.timeout = 10s;
  auto out = base::Run(tool, args, opts);
  return out && out->Success() ? out->out : std::string();
}

TEST(SettingsScreenshot, BothThemesOnARealDisplay) {
  testing::XvfbServer x({.windowManager = true});
  if (!x.Ok()) {
    VX_SKIP_WITHOUT_DISPLAY(x.Problem());
  }
  ASSERT_EQ(x.WindowManagerProblem(), "");
  for (const char* tool : {"xdotool", "xwininfo", "import"}) {
    if (!base::LookPath(tool)) {
      VX_SKIP_WITHOUT_DISPLAY(std::string(tool) + " is not installed");
    }
  }
  const std::string bin = base::Getenv("VX_BINARY_DIR");
  ASSERT_FALSE(bin.empty());
  const std::string artifacts = bin + "/artifacts";
  ASSERT_TRUE(base::MkdirAll(artifacts, 0755).has_value());
  testing::TempDir dir;
  // For the programs started here: the real display and a home of their own.
  setenv("DISPLAY", x.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("HOME", dir.Path().c_str(), 1);

  struct Case {
    std::string mode;
    QColor background;
  };
  for (const Case& c : {Case{"dark", QColor(30, 30, 30)}, Case{"light", QColor(245, 245, 245)}}) {
    SCOPED_TRACE(c.mode);
    const std::string ready = dir.File(c.mode + ".ready");
    auto demo = base::Child::Start(bin + "/tests/ui_settings_demo",
                                   {dir.File(c.mode + ".db"), c.mode, ready}, "");
    ASSERT_TRUE(demo.has_value());
    // On screen, with the stored values (the theme among them) in and painted.
    ASSERT_TRUE(WaitUntil([&] { return base::Exists(ready); }));
    std::string id = run("xdotool", {"search", "--name", "^Settings$"});
    ASSERT_FALSE(id.empty());
    id = id.substr(0, id.find('\n'));

    // The client area's absolute place and size, as the X server knows them, once the window
    // manager has carried out the move that centres the window (give or take the frame).
    std::string geometry;
    int left = 0, top = 0, width = 0, height = 0;
    const int screenWidth = 1920;  // XvfbServer's default screen
    ASSERT_TRUE(WaitUntil(
        [&] {
          geometry = run("xwininfo", {"-id", id});
          std::smatch m;
          if (!std::regex_search(
                  geometry, m,
                  std::regex(
                      R"(Absolute upper-left X:\s+(\d+)\s+Absolute upper-left Y:\s+(\d+)[\s\S]*?Width:\s+(\d+)\s+Height:\s+(\d+))"))) {
            return false;
          }
          left = std::stoi(m[1]), top = std::stoi(m[2]);
          width = std::stoi(m[3]), height = std::stoi(m[4]);
          return std::abs(left + width / 2 - screenWidth / 2) <= 20;
        },
        10s, [&] { return geometry; }));
    EXPECT_GE(width, 480);

    const std::string shot = artifacts + "/settings-" + c.mode + "-screen.png";
    run("import", {"-window", "root", shot});
    QImage screen(QString::fromStdString(shot));
    ASSERT_FALSE(screen.isNull());
    screen.copy(left - 8, top - 30, width + 16, height + 38)
        .save(QString::fromStdString(artifacts + "/settings-" + c.mode + ".png"));
    // The window's own background, just inside its bottom-left corner.
    EXPECT_EQ(screen.pixelColor(left + 3, top + height - 3).rgb(), c.background.rgb());
    EXPECT_EQ(screen.width(), screenWidth);
    (*demo)->Kill();
    WaitUntil([&] { return run("xdotool", {"search", "--name", "^Settings$"}).empty(); });
  }
}

}  // namespace
}  // namespace vellumix::ui
