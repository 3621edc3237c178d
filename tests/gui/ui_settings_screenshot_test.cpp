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
#include <thread>

#include "base/fs.h"
#include "base/process.h"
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
    GTEST_SKIP() << x.Problem();
  }
  ASSERT_EQ(x.WindowManagerProblem(), "");
  for (const char* tool : {"xdotool", "xwininfo", "import"}) {
    if (!base::LookPath(tool)) {
      GTEST_SKIP() << tool << " is not installed";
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
    auto demo =
        base::Child::Start(bin + "/tests/ui_settings_demo", {dir.File(c.mode + ".db"), c.mode}, "");
    ASSERT_TRUE(demo.has_value());
    std::string id;
    ASSERT_TRUE(WaitUntil([&] {
      id = run("xdotool", {"search", "--name", "^Settings$"});
      return !id.empty();
    }));
    id = id.substr(0, id.find('\n'));
    std::this_thread::sleep_for(700ms);  // centring and the first paint

    // The client area's absolute place and size, as the X server knows them.
    const std::string geometry = run("xwininfo", {"-id", id});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        geometry, m,
        std::regex(
            R"(Absolute upper-left X:\s+(\d+)\s+Absolute upper-left Y:\s+(\d+)[\s\S]*?Width:\s+(\d+)\s+Height:\s+(\d+))")))
        << geometry;
    const int left = std::stoi(m[1]), top = std::stoi(m[2]);
    const int width = std::stoi(m[3]), height = std::stoi(m[4]);
    EXPECT_GE(width, 480);

    const std::string shot = artifacts + "/settings-" + c.mode + "-screen.png";
    run("import", {"-window", "root", shot});
    QImage screen(QString::fromStdString(shot));
    ASSERT_FALSE(screen.isNull());
    screen.copy(left - 8, top - 30, width + 16, height + 38)
        .save(QString::fromStdString(artifacts + "/settings-" + c.mode + ".png"));
    // The window's own background, just inside its bottom-left corner.
    EXPECT_EQ(screen.pixelColor(left + 3, top + height - 3).rgb(), c.background.rgb());
    // Centred on the screen (give or take the frame).
    EXPECT_NEAR(left + width / 2, screen.width() / 2, 20);
    (*demo)->Kill();
    WaitUntil([&] { return run("xdotool", {"search", "--name", "^Settings$"}).empty(); });
  }
}

}  // namespace
}  // namespace vellumix::ui
