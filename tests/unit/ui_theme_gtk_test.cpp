// "system" follows GTK's own dark preference (gtk-application-prefer-dark-theme=1 in
// $XDG_CONFIG_HOME/gtk-3.0/settings.ini) on a desktop without a portal. (A binary of its own:
// the preference is read once per process.)
#include <gmock/gmock.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "ui/theme.h"

namespace vellumix::ui {
namespace {

TEST(ThemeGtkSettingsTest, SystemModeFollowsGtkPreferDarkWithoutAPortal) {
  vellumix::testing::TempDir dir;
  const std::string config = dir.File("config");
  std::filesystem::create_directories(config + "/gtk-3.0");
  std::ofstream(config + "/gtk-3.0/settings.ini")
      << "[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=1\n";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("HOME", dir.File("home").c_str(), 1);
  // No session bus, so no portal.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("GTK_THEME");

  QWidget window;
  window.show();
  SetCurrentTheme("system");
  InstallTheme(NewVellumixTheme());
  QApplication::sendPostedEvents();
  EXPECT_EQ(SystemVariant(), ThemeVariant::Dark);
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x1e1e1e));
}

}  // namespace
}  // namespace vellumix::ui
