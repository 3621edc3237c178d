// The theme: the seven colours in both variants, the mode, the callback, and recolouring.
#include <gmock/gmock.h>

#include <QApplication>
#include <QProxyStyle>
#include <QStyle>
#include <QWidget>

#include "ui/theme.h"

namespace vellumix::ui {
namespace {

// Checks the theme's colour lookup, its mode and change callback, and the parser for GTK's
// settings text. Colours are looked up by name plus the desktop's variant, and the mode stored by
// SetCurrentTheme decides whether that variant counts or is overridden. Mode and callback are
// process-wide, so the fixture restores both after each test, while each test gets a theme object
// of its own. Recolouring takes separate steps: store the mode, run the callback, let the callback
// install a theme, then deliver Qt's posted events. The GTK cases use no fixture because they pass
// text in and compare the result.
class ThemeTest : public ::testing::Test {
 protected:
  // Callbacks set by the tests capture locals by reference, so none may stay installed once the
  // test body has returned.
  void TearDown() override {
    SetCurrentTheme("dark");
    SetThemeChangedCallback(nullptr);
  }
  VellumixTheme theme_ = NewVellumixTheme();
};

TEST_F(ThemeTest, ModeForcesItsVariant) {
  struct Case {
    const char* mode;
    ThemeVariant desktop;
    QColor background;
    QColor foreground;
  };
  // The forced modes are paired with the opposite desktop, so a lookup that ignored the mode would
  // fail. "Dark" on a light desktop expects the light 0xf5f5f5, and the empty mode follows the
  // desktop in the same way.
  const Case cases[] = {
      {"dark", ThemeVariant::Light, QColor(0x1e1e1e), QColor(0xebebeb)},
      {"light", ThemeVariant::Dark, QColor(0xf5f5f5), QColor(0x1e1e1e)},
      {"system", ThemeVariant::Dark, QColor(0x1e1e1e), QColor(0xebebeb)},
      {"system", ThemeVariant::Light, QColor(0xf5f5f5), QColor(0x1e1e1e)},
      {"Dark", ThemeVariant::Light, QColor(0xf5f5f5), QColor(0x1e1e1e)},  // capitals: system
      {"", ThemeVariant::Dark, QColor(0x1e1e1e), QColor(0xebebeb)},
  };
  // One theme object serves every row although it was built before any of these modes was set, so
  // Color has to read the mode at each call.
  for (const auto& c : cases) {
    SetCurrentTheme(c.mode);
    EXPECT_EQ(theme_.Color(kColorBackground, c.desktop), c.background) << c.mode;
    EXPECT_EQ(theme_.Color(kColorForeground, c.desktop), c.foreground) << c.mode;
  }
}

TEST_F(ThemeTest, AllSevenColours) {
  // With a forced mode both lookups below would return the same variant, and one of the two
  // columns would go unchecked.
  SetCurrentTheme("system");
  struct Case {
    std::string_view name;
    QColor light;
    QColor dark;
  };
  const Case cases[] = {
      {kColorBackground, QColor(245, 245, 245), QColor(30, 30, 30)},
      {kColorForeground, QColor(30, 30, 30), QColor(235, 235, 235)},
      {kColorButton, QColor(220, 220, 220), QColor(60, 60, 60)},
      {kColorHover, QColor(220, 230, 245), QColor(55, 75, 105)},
      {kColorDisabled, QColor(150, 150, 150), QColor(120, 120, 120)},
      {kColorInputBackground, QColor(255, 255, 255), QColor(45, 45, 45)},
      {kColorPrimary, QColor(0, 255, 255, 64), QColor(0, 255, 255, 64)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(theme_.Color(c.name, ThemeVariant::Light), c.light) << c.name;
    EXPECT_EQ(theme_.Color(c.name, ThemeVariant::Dark), c.dark) << c.name;
  }
}

TEST_F(ThemeTest, OtherNamesComeFromTheBaseInTheResolvedVariant) {
  auto base = VellumixTheme::DefaultBase();
  base.light.setColor(QPalette::Highlight, QColor(1, 2, 3));
  base.dark.setColor(QPalette::Highlight, QColor(4, 5, 6));
  // The two bases differ in Highlight, so the colour returned for "selection" shows which one was
  // consulted. Under "dark" the Light argument still yields 4, 5, 6: the mode is resolved before
  // the base is chosen.
  const VellumixTheme theme = NewVellumixTheme(base);
  SetCurrentTheme("dark");
  EXPECT_EQ(theme.Color("selection", ThemeVariant::Light), QColor(4, 5, 6));
  SetCurrentTheme("system");
  EXPECT_EQ(theme.Color("selection", ThemeVariant::Light), QColor(1, 2, 3));
  // An unknown name gives an invalid QColor instead of some fallback colour.
  EXPECT_FALSE(theme.Color("no-such-colour", ThemeVariant::Light).isValid());
}

TEST_F(ThemeTest, PaletteCarriesTheColours) {
  SetCurrentTheme("dark");
  // Light is passed on purpose: the dark mode must win here too. Disabled text and placeholder
  // text share one colour, 0x787878, which is 120, 120, 120.
  const QPalette p = theme_.Palette(ThemeVariant::Light);
  EXPECT_EQ(p.color(QPalette::Window), QColor(0x1e1e1e));
  EXPECT_EQ(p.color(QPalette::WindowText), QColor(0xebebeb));
  EXPECT_EQ(p.color(QPalette::Text), QColor(0xebebeb));
  EXPECT_EQ(p.color(QPalette::Base), QColor(0x2d2d2d));
  EXPECT_EQ(p.color(QPalette::Button), QColor(0x3c3c3c));
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor(0x787878));
  EXPECT_EQ(p.color(QPalette::PlaceholderText), QColor(0x787878));
}

TEST_F(ThemeTest, ChangeRecoloursOpenWindowsThroughTheCallback) {
  QWidget window;
  window.show();
  std::vector<std::string> seen;
  // Storing a mode does not run the callback by itself; otherwise seen would hold more than the
  // one entry per explicit run expected at the end.
  SetThemeChangedCallback([&](const std::string& mode) {
    seen.push_back(mode);
    InstallTheme(NewVellumixTheme());
  });
  SetCurrentTheme("light");
  RunThemeChangedCallback("light");
  QApplication::sendPostedEvents();  // widgets take the new palette from a posted event
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0xf5f5f5));
  auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
  // The cast gives null when the application style is not a proxy style, so the test must stop
  // here before using the pointer.
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->baseStyle()->name().toLower(), "fusion");
  SetCurrentTheme("dark");
  RunThemeChangedCallback("dark");
  QApplication::sendPostedEvents();
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x1e1e1e));
  EXPECT_EQ(ThemeColor(kColorDisabled), QColor(0x787878));
  EXPECT_THAT(seen, ::testing::ElementsAre("light", "dark"));
}

TEST_F(ThemeTest, CallbackIsOptionalAndReplaced) {
  RunThemeChangedCallback("dark");  // none installed: nothing happens
  int first = 0;
  int second = 0;
  SetThemeChangedCallback([&](const std::string&) { ++first; });
  // Setting a callback replaces the earlier one instead of adding to it, so the single run below
  // raises second to 1 and leaves first at 0.
  SetThemeChangedCallback([&](const std::string&) { ++second; });
  RunThemeChangedCallback("light");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(ThemeTest, ModeIsStoredUnchanged) {
  // Neither the spaces nor the capital may be normalised when the mode is stored.
  SetCurrentTheme(" System ");
  EXPECT_EQ(CurrentTheme(), " System ");
}

// GTK's settings.ini as the desktop's dark preference where no portal answers.
TEST(GtkSettingsTest, PreferDarkThemeIsReadFromTheSettingsGroup) {
  struct Case {
    const char* ini;
    // Empty means the text states no usable preference, which is distinct from an explicit false.
    std::optional<bool> want;
  };
  // Spaces around key and value, CRLF line ends and letter case are tolerated, so " TRUE " counts
  // as true. The key must match whole, and a value such as "yes please" yields no preference
  // rather than false.
  const Case cases[] = {
      {"[Settings]\ngtk-application-prefer-dark-theme=1\n", true},
      {"[Settings]\ngtk-application-prefer-dark-theme=true\n", true},
      {"[Settings]\r\ngtk-theme-name=Adwaita\r\ngtk-application-prefer-dark-theme = TRUE \r\n",
       true},
      {"[Settings]\ngtk-application-prefer-dark-theme=0\n", false},
      {"[Settings]\ngtk-application-prefer-dark-theme=false", false},
      {"[Settings]\ngtk-theme-name=Adwaita\n", std::nullopt},
      {"", std::nullopt},
      {"[Settings]\ngtk-application-prefer-dark-theme=yes please\n", std::nullopt},
      {"\x01\xff garbage = = [\n=1\n", std::nullopt},
      // Only the [Settings] group counts; a commented line does not.
      {"[Other]\ngtk-application-prefer-dark-theme=1\n", std::nullopt},
      {"[Settings]\n# gtk-application-prefer-dark-theme=1\n", std::nullopt},
      {"[Settings]\ngtk-application-prefer-dark-theme-x=1\n", std::nullopt},
      // The last value wins, as GTK reads it.
      {"[Settings]\ngtk-application-prefer-dark-theme=1\ngtk-application-prefer-dark-theme=0\n",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(GtkPrefersDark(c.ini), c.want) << c.ini;
}

}  // namespace
}  // namespace vellumix::ui
