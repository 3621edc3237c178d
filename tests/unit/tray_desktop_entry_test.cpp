// The desktop entry, the icon set and their installation in a temporary HOME.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "integration/app_id.h"
#include "integration/autostart.h"
#include "integration/desktop_entry.h"
#include "integration/desktop_exec.h"
#include "integration/icons.h"
#include "support/matchers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tray/tray.h"

namespace vellumix::tray {
namespace {

using vellumix::testing::IsOk;

// Not every machine has this file, so the tests below look for it first and adjust the number of
// files they expect.
constexpr const char* kSystemIndex = "/usr/share/icons/hicolor/index.theme";

using ::vellumix::testing::ScopedEnv;

// The size is passed along because PNG data contains zero bytes; building the string from the
// pointer alone would stop at the first one and compare only a prefix.
std::string bytes(const QByteArray& a) { return std::string(a.constData(), a.size()); }

// WCAG's relative luminance of an opaque colour.
double luminance(const QColor& c) {
  // Undoes the sRGB encoding of one 0 to 255 channel: a straight line near black, a power curve
  // above it. 0 gives 0 and 255 gives 1, so with weights that add up to 1 white has luminance 1
  // and black 0.
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The lighter colour goes on top whichever argument it is, so the order does not matter. Equal
// colours give 1; black against white gives 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How well the icon reads on a panel of colour `panel`: the icon is drawn over it, and the figure
// is the contrast against the panel that the best quarter of the glyph's pixels (those at least
// half opaque) reach. A glyph whose outline or fill stands out has a quarter of its pixels well
// apart from the panel; a glyph of the panel's own lightness has none.
double glyphContrast(const QImage& icon, const QColor& panel) {
  QImage canvas(icon.size(), QImage::Format_ARGB32);
  canvas.fill(panel);
  QPainter p(&canvas);
  // Drawing blends translucent pixels with the panel, so the contrast is measured on the colour a
  // viewer would see, not on the icon's raw colour.
  p.drawImage(0, 0, icon);
  p.end();
  std::vector<double> figures;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) {
      // Opacity is read from the icon, because on the canvas every pixel is opaque once the panel
      // has been filled in. Soft edges below half opacity would otherwise dilute the figures with
      // near-panel colours.
      if (icon.pixelColor(x, y).alpha() < 128) continue;
      figures.push_back(contrast(canvas.pixelColor(x, y), panel));
    }
  }
  // An icon with no solid pixel gets the lowest contrast there is, so it fails the caller's limit
  // instead of indexing an empty vector.
  if (figures.empty()) return 1.0;
  std::sort(figures.begin(), figures.end(), std::greater<>());
  // The figures run from best to worst. With 100 of them this is index 25, so 25 other pixels do
  // at least as well as the one returned.
  return figures[figures.size() / 4];
}

// The icon, and the paused and warning looks made from it, read on light and dark panels alike.
TEST(IconSet, ReadsOnLightAndDarkPanels) {
  const QColor panels[] = {QColor("#ffffff"), QColor("#f5f5f5"), QColor("#dcdcdc"),
                           QColor("#3c3c3c"), QColor("#1e1e1e"), QColor("#000000")};
  struct Look {
    const char* name;
    QByteArray png;
  };
  const QByteArray tray = IconPNG(IconSize::k32);
  const Look looks[] = {{"32", tray},
                        {"64", IconPNG(IconSize::k64)},
                        {"128", IconPNG(IconSize::k128)},
                        {"paused", PausedIconPNG(tray)},
                        {"warning", WarningIconPNG(tray)}};
  for (const Look& look : looks) {
    // Data that does not decode gives a null image, and converting that leaves it null, so the one
    // check below covers a failed rendering of any look.
    const QImage img = QImage::fromData(look.png, "PNG").convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(img.isNull()) << look.name;
    for (const QColor& panel : panels) {
      EXPECT_GE(glyphContrast(img, panel), 3.0)
          << look.name << " on " << panel.name().toStdString();
    }
  }
  // The three looks differ from one another.
  EXPECT_NE(PausedIconPNG(tray), tray);
  EXPECT_NE(WarningIconPNG(tray), PausedIconPNG(tray));
}

// The expected sizes are those of the pictures themselves, which differ from the nominal 32, 64
// and 128: the largest, for example, is 78 by 77.
TEST(IconSet, IsTheCommittedRenderingAtItsPixelSizes) {
  const char* source = std::getenv("VX_SOURCE_DIR");
  struct Want {
    IconSize size;
    const char* file;
    int w, h;
  };
  for (const Want& w : {Want{IconSize::k32, "vellumix-32.png", 33, 36},
                        Want{IconSize::k64, "vellumix-64.png", 42, 42},
                        Want{IconSize::k128, "vellumix-128.png", 78, 77}}) {
    SCOPED_TRACE(w.file);
    const QByteArray png = IconPNG(w.size);
    ASSERT_FALSE(png.isEmpty());
    const QImage img = QImage::fromData(png, "PNG");
    EXPECT_EQ(img.width(), w.w);
    EXPECT_EQ(img.height(), w.h);
    EXPECT_TRUE(img.hasAlphaChannel());
    // The glyph on a transparent ground.
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);
    // The byte comparison needs the source tree. Without VX_SOURCE_DIR only the size and
    // transparency checks run.
    if (source != nullptr) {
      EXPECT_EQ(bytes(png), base::ReadFile(std::string(source) + "/resources/" + w.file).value());
    }
  }
}

// The paused icon keeps the size, greys every stroke (nothing stays fully opaque white outside the
// mark) and carries the pause mark: two light bars on a dark square in the lower right corner.
TEST(TrayIcons, PausedIconIsGreyedWithAPauseMark) {
  for (IconSize size : {IconSize::k32, IconSize::k64}) {
    const QImage normal = QImage::fromData(IconPNG(size), "PNG");
    const QByteArray png = PausedIconPNG(IconPNG(size));
    ASSERT_FALSE(png.isEmpty());
    const QImage img = QImage::fromData(png, "PNG");
    ASSERT_EQ(img.size(), normal.size());
    // This must follow the geometry the drawing code uses, or pixels of the mark would be judged
    // as greyed strokes. For the 33 by 36 icon, 33 * 11 / 20 gives 18, so the mark covers x from
    // 15 to 32 and y from 18 to 35; the 42 by 42 icon gives 23.
    const int side = std::max(8, std::min(img.width(), img.height()) * 11 / 20);
    const QRect mark(img.width() - side, img.height() - side, side, side);
    int light = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (mark.contains(x, y)) {
          if (c.red() > 200 && c.alpha() == 255) ++light;
          continue;
        }
        // Outside the mark two things must hold for every pixel: it is clearly translucent, and
        // its three channels are equal, which is what makes it grey.
        EXPECT_LT(c.alpha(), 200) << x << "," << y;
        EXPECT_EQ(c.red(), c.green());
        EXPECT_EQ(c.green(), c.blue());
      }
    }
    // The two bars, and the dark square around them at its corner.
    EXPECT_GE(light, 2 * 2 * (side * 3 / 5));
    // QRect's right and bottom are the last column and row inside the rectangle, so this is the
    // image's own corner pixel.
    EXPECT_LT(img.pixelColor(mark.right(), mark.bottom()).red(), 80);
    EXPECT_EQ(img.pixelColor(mark.right(), mark.bottom()).alpha(), 235);
  }
  // Input that is not an image yields an empty array, which a caller can test for, rather than a
  // broken picture.
  EXPECT_TRUE(PausedIconPNG(QByteArray("not a png")).isEmpty());
}

TEST(IconSet, GeneratedFallbackIsABlueSquareWithADarkerBorder) {
  const QImage img = QImage::fromData(generateIcon(), "PNG");
  ASSERT_EQ(img.width(), 32);
  ASSERT_EQ(img.height(), 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The border is one pixel wide. The assertion is fatal so that a wrong colour is reported
      // once, not for each of the 1024 pixels.
      const bool border = x == 0 || y == 0 || x == 31 || y == 31;
      const QColor want = border ? QColor(70, 110, 200, 255) : QColor(100, 149, 237, 255);
      ASSERT_EQ(img.pixelColor(x, y), want) << x << "," << y;
    }
  }
}

// The cases sit on the edges of the wording: none, the singular, the first plural, and 999 against
// 1,000, where the first comma appears. 1234567 needs two commas, so the grouping has to repeat.
TEST(Tooltip, CountsAndGrouping) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "Vellumix — no clips stored"},
      {1, "Vellumix — 1 clip stored"},
      {2, "Vellumix — 2 clips stored"},
      {999, "Vellumix — 999 clips stored"},
      {1000, "Vellumix — 1,000 clips stored"},
      {1234, "Vellumix — 1,234 clips stored"},
      {1234567, "Vellumix — 1,234,567 clips stored"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(buildTooltip(n), text);
  EXPECT_EQ(formatCount(1234567), "1,234,567");
  EXPECT_EQ(formatCount(100), "100");
}

TEST(TrayDeathTest, MissingCallbacksStopTheProgramNamingTheFirst) {
  auto noop = [] {};
  EXPECT_DEATH(Tray::New({nullptr, noop, noop, {}}, nullptr, "0.1.0"),
               "tray: Callbacks.OnShowPopup must not be nil");
  // Two callbacks are missing here, and the message must name the earlier one. The checks
  // therefore run in a fixed order: popup, settings, quit.
  EXPECT_DEATH(Tray::New({noop, nullptr, nullptr, {}}, nullptr, "0.1.0"),
               "tray: Callbacks.OnOpenSettings must not be nil");
  EXPECT_DEATH(Tray::New({noop, noop, nullptr, {}}, nullptr, "0.1.0"),
               "tray: Callbacks.OnQuit must not be nil");
}

// Gives each test a fresh home directory and builds the paths the installer should use below it.
// Tests that move the data directory must change base_ together with XDG_DATA_HOME, since the path
// helpers only look at base_.
class DesktopEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.File("home");
    ASSERT_THAT(base::MkdirAll(home_, 0755), IsOk());
    env_.Set("HOME", home_);
    env_.Set("XDG_DATA_HOME", std::nullopt);
    base_ = home_ + "/.local/share";
    // The mask belongs to the whole process and limits the modes of new files. Fixing it makes the
    // 0644 and 0755 checks independent of the caller's shell, and TearDown puts the old one back.
    oldMask_ = ::umask(022);
    haveSystemIndex_ = base::Exists(kSystemIndex);
  }
  void TearDown() override { ::umask(oldMask_); }

  std::string Entry() const { return base_ + "/applications/vellumix.desktop"; }
  std::string Icon(const char* size) const {
    return base_ + "/icons/hicolor/" + size + "/apps/vellumix.png";
  }
  std::string Index() const { return base_ + "/icons/hicolor/index.theme"; }
  // The desktop entry and three icons, plus a copy of the index file where the system has one to
  // copy.
  int AllFiles() const { return haveSystemIndex_ ? 5 : 4; }

  // Returns what the command printed to stderr. The exit status is checked with EXPECT because
  // ASSERT cannot be used in a function that returns a value, and because the capture has to be
  // ended before another can start.
  std::string Install() {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunInstallDesktop(), 0);
    return ::testing::internal::GetCapturedStderr();
  }
  std::string Uninstall() {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunUninstallDesktop(), 0);
    return ::testing::internal::GetCapturedStderr();
  }
  static std::string InstallNotice(const std::string& dir = "~/.local/share") {
    return "installed .desktop + PNG icons; run `update-desktop-database " + dir +
           "/applications/` to refresh the registry.\n";
  }
  static std::string UninstallNotice(int n, const std::string& dir = "~/.local/share") {
    return "uninstalled " + std::to_string(n) + " vellumix-managed files from " + dir +
           "; run `update-desktop-database " + dir +
           "/applications/` (or `xdg-desktop-menu forceupdate`) to refresh the registry.\n";
  }

  testing::TempDir dir_;
  ScopedEnv env_;
  std::string home_;
  std::string base_;
  // If SetUp stops before reading the real mask, TearDown still runs and needs a sensible value to
  // set.
  mode_t oldMask_ = 022;
  bool haveSystemIndex_ = false;
};

TEST_F(DesktopEntryTest, TheEntryHasElevenLinesAndTheSharedIdentifier) {
  const std::string exe = autostart::ProgramPath();
  EXPECT_EQ(desktopEntry().value(),
            "[Desktop Entry]\nType=Application\nName=Vellumix\nGenericName=Clipboard Manager\n"
            "Comment=Clipboard history manager for text and images\nExec=" +
                autostart::DesktopExecArg(exe).value() +
                "\nIcon=vellumix\nTerminal=false\nCategories=Utility;Office;\nStartupNotify=true\n"
                "StartupWMClass=io.github.vellumix\n");
  EXPECT_TRUE(std::string(kAppID).ends_with(".vellumix"));
}

TEST_F(DesktopEntryTest, InstallWritesTheFilesBelowXdgDataHome) {
  const std::string data = dir_.File("data");
  env_.Set("XDG_DATA_HOME", data);
  // Points the path helpers at the new data directory; from here on they no longer describe the
  // one below HOME.
  base_ = data;
  EXPECT_EQ(Install(), InstallNotice(data));
  EXPECT_EQ(base::ReadFile(Entry()).value(), desktopEntry().value());
  EXPECT_EQ(base::ReadFile(Icon("32x32")).value(), bytes(IconPNG(IconSize::k32)));
  EXPECT_EQ(base::ReadFile(Icon("64x64")).value(), bytes(IconPNG(IconSize::k64)));
  EXPECT_EQ(base::ReadFile(Icon("128x128")).value(), bytes(IconPNG(IconSize::k128)));
  if (haveSystemIndex_) {
    EXPECT_EQ(base::ReadFile(Index()).value(), base::ReadFile(kSystemIndex).value());
  }
  for (const std::string& f : {Entry(), Icon("32x32"), Icon("128x128")}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << f;
  }
  struct stat st {};
  ASSERT_EQ(::stat((data + "/icons/hicolor/32x32/apps").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // XDG_DATA_HOME replaces the default location, so nothing may appear there as well.
  EXPECT_FALSE(base::Exists(home_ + "/.local"));
  EXPECT_EQ(Uninstall(), UninstallNotice(AllFiles(), data));
}

// The notices name the data directory the files went to, in a form a shell takes as it is.
TEST_F(DesktopEntryTest, TheNoticesNameTheDirectoryActuallyUsed) {
  struct Case {
    std::optional<std::string> dataHome;  // relative to the temporary directory
    std::string shown;                    // "@" stands for the temporary directory
  };
  // Below HOME the path is shortened to a tilde and a trailing slash is dropped. A path that needs
  // quoting is written in full, even below HOME, because a shell does not expand a tilde inside
  // quotes. A single quote closes the quoted text, is escaped, and opens it again.
  const std::vector<Case> cases = {
      {std::nullopt, "~/.local/share"},         {"home/data", "~/data"},
      {"home/.local/share/", "~/.local/share"}, {"elsewhere/data", "@/elsewhere/data"},
      {"home/my data", "'@/home/my data'"},     {"it's", "'@/it'\\''s'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataHome.value_or("(unset)"));
    std::string shown = c.shown;
    if (const auto at = shown.find('@'); at != std::string::npos) {
      shown.replace(at, 1, dir_.Path());
    }
    base_ = c.dataHome ? dir_.File(*c.dataHome) : home_ + "/.local/share";
    env_.Set("XDG_DATA_HOME", c.dataHome ? std::optional(dir_.File(*c.dataHome)) : std::nullopt);
    EXPECT_EQ(Install(), InstallNotice(shown));
    EXPECT_TRUE(base::Exists(Entry()));
    // Uninstalling in each round removes the files before the next directory is tried, and the
    // full count shows that all of them went to the directory named.
    EXPECT_EQ(Uninstall(), UninstallNotice(AllFiles(), shown));
    EXPECT_FALSE(base::Exists(Entry()));
  }
}

// A shell given the directory exactly as the notice writes it finds that directory.
TEST(NoticeDir, AShellReadsTheDirectoryBack) {
  ScopedEnv env;
  env.Set("HOME", "/home/u");
  for (const std::string dir : {"/home/u/.local/share", "/srv/x y", "/srv/it's", "/srv/$HOME/`id`",
                                "/home/u/a b", "/srv/élan"}) {
    SCOPED_TRACE(dir);
    base::RunOptions opts;
    // The shell gets the same HOME as this process, so a tilde in the notice expands to the
    // directory it was shortened from.
    opts.env = {"PATH=/usr/bin:/bin", "HOME=/home/u"};
    // The text goes into the command unescaped, as if pasted by a user, so a space, quote, dollar
    // sign or backquote left bare would change the output. printf adds no newline, which allows an
    // exact comparison.
    auto out = base::Run("/bin/sh", {"-c", "printf '%s' " + noticeDir(dir)}, opts);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->out, dir);
  }
}

TEST_F(DesktopEntryTest, InstallTwiceThenUninstallTwice) {
  Install();
  struct stat first {};
  ASSERT_EQ(::stat(Entry().c_str(), &first), 0);
  Install();
  struct stat second {};
  ASSERT_EQ(::stat(Entry().c_str(), &second), 0);
  // An equal inode rules out replacement by a renamed new file, and an equal modification time
  // rules out a rewrite in place. Nanoseconds are compared because both installs may fall within
  // the same second.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);

  EXPECT_EQ(Uninstall(), UninstallNotice(AllFiles()));
  EXPECT_FALSE(base::Exists(Entry()));
  EXPECT_FALSE(base::Exists(Icon("64x64")));
  EXPECT_FALSE(base::Exists(Index()));
  EXPECT_TRUE(base::Exists(base_ + "/icons/hicolor/64x64/apps")) << "directories stay";
  // With nothing left to remove, uninstalling still succeeds and reports zero.
  EXPECT_EQ(Uninstall(), UninstallNotice(0));
}

TEST_F(DesktopEntryTest, ExistingFilesAreNeverOverwrittenNorRemovedWhenTheyDiffer) {
  // The user's own entry (as after moving the executable: another Exec line), a replaced icon
  // and an index.theme of their own.
  std::string moved = desktopEntry().value();
  // Only the path after Exec= changes, so the entry is still well formed but no longer equals the
  // one this program would write.
  moved.replace(moved.find("Exec="), 5, "Exec=/old/place/");
  ASSERT_THAT(base::MkdirAll(base_ + "/applications", 0755), IsOk());
  ASSERT_THAT(base::WriteFileAtomic(Entry(), moved, 0644), IsOk());
  ASSERT_THAT(base::MkdirAll(base_ + "/icons/hicolor/64x64/apps", 0755), IsOk());
  ASSERT_THAT(base::WriteFileAtomic(Icon("64x64"), "my icon", 0644), IsOk());
  ASSERT_THAT(base::WriteFileAtomic(Index(), "[Icon Theme]\nName=Mine\n", 0644), IsOk());

  Install();
  EXPECT_EQ(base::ReadFile(Entry()).value(), moved);
  EXPECT_EQ(base::ReadFile(Icon("64x64")).value(), "my icon");
  EXPECT_EQ(base::ReadFile(Index()).value(), "[Icon Theme]\nName=Mine\n");
  EXPECT_EQ(base::ReadFile(Icon("32x32")).value(), bytes(IconPNG(IconSize::k32)));

  // Only the two icons the installer wrote go.
  EXPECT_EQ(Uninstall(), UninstallNotice(2));
  EXPECT_TRUE(base::Exists(Entry()));
  EXPECT_TRUE(base::Exists(Icon("64x64")));
  EXPECT_TRUE(base::Exists(Index()));
  EXPECT_FALSE(base::Exists(Icon("32x32")));

  // An entry edited by a single byte stays too.
  ASSERT_EQ(::unlink(Entry().c_str()), 0);
  Install();
  std::string edited = base::ReadFile(Entry()).value();
  // The last byte is the final newline. Swapping it for a space keeps the length the same, so only
  // a comparison of the contents can notice the edit.
  edited.back() = ' ';
  ASSERT_THAT(base::WriteFileAtomic(Entry(), edited, 0644), IsOk());
  Uninstall();
  EXPECT_TRUE(base::Exists(Entry()));
}

// Uninstalling goes by content, not by a record of what was installed: a copy identical to the
// system's file counts as the installer's own, whoever put it there.
TEST_F(DesktopEntryTest, AnIndexThemeEqualToTheSystemsIsRemovedEvenIfNotInstalled) {
  if (!haveSystemIndex_) {
    GTEST_SKIP() << "no system hicolor index.theme";
  }
  ASSERT_THAT(base::MkdirAll(base_ + "/icons/hicolor", 0755), IsOk());
  ASSERT_THAT(base::WriteFileAtomic(Index(), base::ReadFile(kSystemIndex).value(), 0644), IsOk());
  EXPECT_EQ(Uninstall(), UninstallNotice(1));
  EXPECT_FALSE(base::Exists(Index()));
}

// SetUp has already unset XDG_DATA_HOME, so removing HOME leaves no place to install to. Both
// commands say so and still exit with 0, as the helpers check.
TEST_F(DesktopEntryTest, WithoutAnyHomeNothingHappens) {
  env_.Set("HOME", std::nullopt);
  EXPECT_EQ(Install(), "nothing installed: neither XDG_DATA_HOME nor HOME is set.\n");
  EXPECT_EQ(Uninstall(),
            "uninstalled 0 vellumix-managed files: neither XDG_DATA_HOME nor HOME is set.\n");
  // An empty HOME is treated like an unset one. The steps are called directly here, without the
  // commands around them, and must create nothing themselves.
  env_.Set("HOME", "");
  InstallXDGIcons();
  InstallDesktopEntry();
  EXPECT_EQ(UninstallDesktop(), 0);
  EXPECT_FALSE(base::Exists(base_));
}

}  // namespace
}  // namespace vellumix::tray
