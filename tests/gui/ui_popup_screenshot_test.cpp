// The popup on a real X server with a window manager: a dozen clips (pinned, image, long and odd
// texts) in each theme, placed by the real xdotool and xrandr, saved as PNG artefacts under
// ${VX_BINARY_DIR}/artifacts/ for a person to look at.
//
// Its own main(): the private Xvfb must exist before the QApplication connects to it.
#include <csignal>

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include "base/process.h"
#include "gui/ui_popup_fixture.h"
#include "support/display_required.h"
#include "support/xvfb.h"
#include "ui/theme.h"

namespace vellumix::ui::testing {
namespace {

using std::chrono::seconds;

// What the X server says of a window: its frame's top-left corner (the client's position less
// the frame widths the window manager announces) and the text of `xprop`.
QPoint frameOnServer(WId id) {
  auto info = base::Run("xwininfo", {"-id", std::to_string(id)});
  auto ext = base::Run("xprop", {"-id", std::to_string(id), "_NET_FRAME_EXTENTS"});
  if (!info || !ext) return {-1, -1};
  auto field = [&](const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
  };
  int left = 0;
  int top = 0;
  if (const auto eq = ext->out.find("= "); eq != std::string::npos) {
    std::sscanf(ext->out.c_str() + eq + 2, "%d, %*d, %d", &left, &top);
  }
  return {field(info->out, "Absolute upper-left X:") - left,
          field(info->out, "Absolute upper-left Y:") - top};
}

// Whether the window manager names `id` as the active window.
bool activeOnServer(WId id) {
  auto run = base::Run("xdotool", {"getactivewindow"});
  return run && std::strtoull(run->out.c_str(), nullptr, 10) == id;
}

// Whether `screen` shows `window` as it paints itself, apart from the parts `covered` by windows
// above it.
bool showsAsPainted(const QImage& screen, QWidget* window, const QRegion& covered) {
  const QImage painted = window->grab().toImage().convertToFormat(screen.format());
  const QPoint origin = window->mapToGlobal(QPoint(0, 0));
  for (int y = 0; y < painted.height(); ++y) {
    for (int x = 0; x < painted.width(); ++x) {
      const QPoint at = origin + QPoint(x, y);
      if (covered.contains(at) || !screen.rect().contains(at)) continue;
      if (screen.pixel(at) != painted.pixel(x, y)) return false;
    }
  }
  return true;
}

std::string xprop(WId id) {
  auto run = base::Run("xprop", {"-id", std::to_string(id)});
  return run ? run->out : std::string();
}

// The display the tests run on, with its window manager (set by main).
vellumix::testing::XvfbServer* g_server = nullptr;

// Lets a window manager stopped by a test (SIGSTOP) go on when the test ends, however it ends.
struct ResumeAtEnd {
  pid_t pid;
  ~ResumeAtEnd() { ::kill(pid, SIGCONT); }
};

class PopupScreenshotTest : public PopupFixture {
 protected:
  void SetUp() override {
    PopupFixture::SetUp();
    // The real desktop and the real tools, against the private display.
    setenv("PATH", oldPath_.c_str(), 1);
    platform::SetForTesting(nullptr);
    (void)base::Run("xdotool", {"mousemove", "240", "160"});

    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor(70, 130, 180));
    QPainter p(&image);
    p.fillRect(10, 10, 40, 30, QColor(250, 200, 60));
    p.end();
    addText("echo $HOME && ls -la /tmp", seconds(8 * 24 * 3600));
    addText("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor",
            seconds(3 * 24 * 3600));
    addText("  multi\nline\n\ttext  ", seconds(26 * 3600));
    addText("https://example.org/a/very/long/path?query=1", seconds(5 * 3600), true);
    addText("Grüße aus Köln", seconds(3600));
    addText("שלום עולם", seconds(50 * 60));
    addText("日本語のテキスト", seconds(20 * 60));
    addText("bad \xff bytes \x01", seconds(5 * 60));
    addText(std::string(200000, 'x'), seconds(90));
    addText("password123", seconds(40), true);
    addImage(image, seconds(20));
    addText("just copied", seconds(2));
  }
  void TearDown() override {
    SetCurrentTheme("dark");
    PopupFixture::TearDown();
  }

  // How many "popup: focus settled" lines hold `fragment`.
  std::size_t settledLines(const std::string& fragment) {
    std::size_t n = 0;
    for (const auto& line : logLines()) {
      n += line.find("msg=\"popup: focus settled\"") != std::string::npos &&
           line.find(fragment) != std::string::npos;
    }
    return n;
  }
  // Whether the popup has decided about every focus loss it noticed (a wait is no decision).
  bool focusDecided() {
    return logMessages("popup: focus left the application").size() ==
           settledLines("outcome=") - settledLines("outcome=waiting");
  }

  // Where the screenshots go (made if missing).
  static QString artifactsDir() {
    const std::string binary = base::Getenv("VX_BINARY_DIR");
    const QString dir =
        QString::fromStdString(binary.empty() ? std::string(".") : binary) + "/artifacts";
    QDir().mkpath(dir);
    return dir;
  }

  // Shows the popup in `mode`, waits for the delayed move, and saves the screen and the popup.
  QImage shoot(const std::string& mode, const QString& name,
               const std::function<void()>& before = nullptr) {
    SetCurrentTheme(mode);
    InstallTheme(NewVellumixTheme());
    showAndLoad();
    if (before) before();
    // The delayed move puts the window frame 20 px right of and below the pointer (240, 160).
    waitFor([&] { return frameOnServer(win()->winId()) == QPoint(260, 180); }, seconds(10));
    // The move exposes the window again, and its repaint reaches the server after it.
    QImage screen;
    EXPECT_TRUE(waitFor(
        [&] {
          // A dialog the popup opened lies above it.
          QRegion covered;
          for (QWidget* other : QApplication::topLevelWidgets()) {
            if (other != win() && other->isVisible()) covered += other->frameGeometry();
          }
          screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
          return showsAsPainted(screen, win(), covered);
        },
        seconds(10)))
        << name.toStdString() << ": the screen never showed the popup as it paints itself";
    const QString dir = artifactsDir();
    screen.save(dir + "/" + name + "-screen.png");
    const QImage popup = screen.copy(win()->frameGeometry().adjusted(-8, -8, 8, 8));
    popup.save(dir + "/" + name + ".png");
    return screen;
  }
};

TEST_F(PopupScreenshotTest, DarkAndLightThemes) {
  struct Case {
    std::string mode;
    QString name;
    QColor background;
  };
  for (const Case& c : {Case{"dark", "popup-dark", QColor(0x1e1e1e)},
                        Case{"light", "popup-light", QColor(0xf5f5f5)}}) {
    const QImage screen = shoot(c.mode, c.name);
    ASSERT_EQ(previews().size(), 12u);
    // The window sits beside the pointer (240, 160).
    EXPECT_EQ(frameOnServer(win()->winId()), QPoint(260, 180))
        << c.mode << "\n"
        << base::Run("xwininfo", {"-id", std::to_string(win()->winId())})->out
        << xprop(win()->winId());
    // The footer shows the theme's background.
    const QPoint footer = win()->mapToGlobal(QPoint(150, 398));
    EXPECT_EQ(screen.pixelColor(footer), c.background) << c.mode;
    popup_->Hide();
  }
}

// The highest contrast a pixel of `area` on `image` has against `behind`: the full colour of the
// text or icon drawn there (its edges are blended with the background).
double strongestContrast(const QImage& image, const QRect& area, const QColor& behind) {
  double best = 1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      best = std::max(best, contrastRatio(image.pixelColor(x, y), behind));
    }
  }
  return best;
}

// The time line and the two icons of a row stay readable on the selection, on the pinned tint
// and on both together, in both variants: measured on the screen, against the row's own
// background beside its text.
TEST_F(PopupScreenshotTest, TimeLineAndIconsReadableOnEveryRowBackground) {
  struct Case {
    std::string mode;
    int selected;           // Down presses: row 1 is a pinned row, row 2 a plain one
    std::vector<int> rows;  // rows to measure
  };
  for (const Case& c : {Case{"dark", 1, {0, 1, 2}}, Case{"dark", 2, {2}},
                        Case{"light", 1, {0, 1, 2}}, Case{"light", 2, {2}}}) {
    const QImage screen = shoot(
        c.mode,
        QString::fromStdString("popup-" + c.mode + "-selected-" + std::to_string(c.selected)), [&] {
          for (int i = 0; i < c.selected; ++i) key(Qt::Key_Down);
        });
    ASSERT_EQ(selectedRow(), c.selected);
    for (int r : c.rows) {
      SCOPED_TRACE(c.mode + " row " + std::to_string(r) + " with row " +
                   std::to_string(c.selected) + " selected");
      const QRect row = rowRect(r);
      const QPoint origin = list()->viewport()->mapToGlobal(QPoint(0, 0));
      const QColor behind = screen.pixelColor(origin + QPoint(row.left() + 1, row.center().y()));
      const struct {
        const char* what;
        QRect area;
      } parts[] = {
          {"time line", ClipRowDelegate::TimeRect(row, list()->font())},
          {"pin icon", ClipRowDelegate::ButtonRect(row, ClipRowDelegate::Button::Pin)},
          {"delete icon", ClipRowDelegate::ButtonRect(row, ClipRowDelegate::Button::Delete)},
      };
      for (const auto& part : parts) {
        EXPECT_GE(strongestContrast(screen, part.area.translated(origin), behind), 4.5)
            << part.what << " on " << behind.name().toStdString();
      }
    }
    popup_->Hide();
  }
}

TEST_F(PopupScreenshotTest, SearchWithSelection) {
  const QImage screen = shoot("dark", "popup-dark-search", [&] {
    type("/o");
    key(Qt::Key_Down);
  });
  EXPECT_EQ(searchBar(), "/o");
  EXPECT_EQ(selectedRow(), 1);
  // The query survives hiding: replace it.
  shoot("light", "popup-light-search", [&] {
    type("/");
    key(Qt::Key_Backspace, "\b");
    type("e");
    key(Qt::Key_Down);
    key(Qt::Key_Down);
  });
  EXPECT_EQ(searchBar(), "/e");
  EXPECT_EQ(selectedRow(), 2);
}

TEST_F(PopupScreenshotTest, EmptyHistoryAndDeleteConfirmation) {
  auto all = repo_->Recent(base::Context::Background(), -1);
  ASSERT_TRUE(all.has_value());
  for (const auto& c : *all)
    ASSERT_TRUE(repo_->Delete(base::Context::Background(), c.ID).has_value());
  shoot("light", "popup-light-empty");
  EXPECT_EQ(status(), "No clipboard history yet. Copy something!");
  popup_->Hide();
  addText("one clip to delete");
  shoot("dark", "popup-dark-confirm", [&] {
    QTest::mouseClick(
        list()->viewport(), Qt::LeftButton, Qt::NoModifier,
        ClipRowDelegate::ButtonRect(rowRect(0), ClipRowDelegate::Button::Delete).center());
  });
  QMessageBox* box = dialog("confirmDeleteDialog");
  ASSERT_NE(box, nullptr);
  // Mapped, placed and focused by the window manager.
  ASSERT_TRUE(waitFor([&] { return activeOnServer(box->winId()); }, seconds(10)));
  // No wider than the popup, and never hiding all of it.
  EXPECT_LE(box->frameGeometry().width(), win()->frameGeometry().width());
  EXPECT_FALSE(QRegion(win()->frameGeometry()).subtracted(box->frameGeometry()).isEmpty());
  // The whole message shows, wrapped.
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(label, nullptr);
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  EXPECT_GT(label->height(), 2 * label->fontMetrics().height() - 2);
  const QString dir = QString::fromStdString(base::Getenv("VX_BINARY_DIR").empty()
                                                 ? std::string(".")
                                                 : base::Getenv("VX_BINARY_DIR")) +
                      "/artifacts";
  QGuiApplication::primaryScreen()
      ->grabWindow(0)
      .toImage()
      .copy(win()->frameGeometry().united(box->frameGeometry()).adjusted(-8, -8, 8, 8))
      .save(dir + "/popup-dark-confirm.png");
  box->button(QMessageBox::No)->click();
}

// On a real X server, in both themes: the first row is highlighted at open; real clicks of the
// X server on the icons drawn in a row (found in the pixels, with the scroll bar showing) pin it
// and ask to delete it without pasting; the right button opens the row's menu, which pastes
// nothing, and so does the Menu key. Saved for a person to look at.
TEST_F(PopupScreenshotTest, RowButtonsAndMenuUnderRealClicks) {
  for (const std::string mode : {"dark", "light"}) {
    SCOPED_TRACE(mode);
    shoot(mode, QString::fromStdString("popup-" + mode + "-first-row"));
    ASSERT_TRUE(waitFor([&] { return activeOnServer(win()->winId()); }, seconds(10)));
    EXPECT_EQ(selectedRow(), 0);
    ASSERT_TRUE(list()->verticalScrollBar()->isVisible());
    auto xclick = [&](QPoint inViewport, const char* button) {
      const QPoint at = list()->viewport()->mapToGlobal(inViewport);
      (void)base::Run("xdotool", {"mousemove", std::to_string(at.x()), std::to_string(at.y()),
                                  "click", button});
    };

    // The pin drawn in the third row.
    const std::string third = previews()[2];
    auto icons = DrawnIcons(list()->viewport()->grab().toImage(), rowRect(2));
    ASSERT_GE(icons.size(), 2u);
    xclick(icons[icons.size() - 2].center(), "1");
    auto rowOf = [&](const std::string& text) {
      const auto rows = previews();
      return static_cast<int>(std::find(rows.begin(), rows.end(), text) - rows.begin());
    };
    // The pinned rows come first: the third row is pinned when it moves above the second.
    EXPECT_TRUE(waitFor([&] { return popup_->ActionsRunning() == 0 && rowOf(third) < 2; }))
        << "the click on the drawn pin did not pin " << third;
    EXPECT_THAT(reader_->Texts(), ::testing::IsEmpty());
    EXPECT_TRUE(win()->isVisible());
    // Unpinned again by the same click.
    icons = DrawnIcons(list()->viewport()->grab().toImage(), rowRect(rowOf(third)));
    ASSERT_GE(icons.size(), 2u);
    xclick(icons[icons.size() - 2].center(), "1");
    ASSERT_TRUE(waitFor([&] { return popup_->ActionsRunning() == 0 && previews()[2] == third; }));

    // The trash drawn in the fourth row asks first; declined.
    icons = DrawnIcons(list()->viewport()->grab().toImage(), rowRect(3));
    ASSERT_GE(icons.size(), 2u);
    xclick(icons.back().center(), "1");
    QMessageBox* box = dialog("confirmDeleteDialog");
    ASSERT_NE(box, nullptr) << "the click on the drawn trash asked nothing";
    box->button(QMessageBox::No)->click();
    ASSERT_TRUE(waitFor([&] { return activeOnServer(win()->winId()); }, seconds(10)));
    EXPECT_THAT(reader_->Texts(), ::testing::IsEmpty());

    // The right button on the third row.
    const QRect row = rowRect(2);
    xclick(QPoint(row.left() + 40, row.center().y()), "3");
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitFor([&] {
      menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      return menu != nullptr && menu->isVisible();
    }));
    EXPECT_EQ(selectedRow(), 2);
    QImage screen;
    EXPECT_TRUE(waitFor([&] {
      screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
      return showsAsPainted(screen, menu, {});
    }));
    screen.copy(win()->frameGeometry().united(menu->frameGeometry()).adjusted(-8, -8, 8, 8))
        .save(artifactsDir() + "/popup-" + QString::fromStdString(mode) + "-menu.png");
    EXPECT_THAT(reader_->Texts(), ::testing::IsEmpty());
    (void)base::Run("xdotool", {"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_TRUE(win()->isVisible());

    // The Menu key opens it for the highlighted row; Escape closes it, and the popup stays.
    ASSERT_TRUE(waitFor([&] { return activeOnServer(win()->winId()); }, seconds(10)));
    (void)base::Run("xdotool", {"key", "Menu"});
    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() != nullptr; }));
    (void)base::Run("xdotool", {"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_TRUE(win()->isVisible());
    EXPECT_THAT(reader_->Texts(), ::testing::IsEmpty());
    popup_->Hide();
  }
}

// Under a real window manager the popup is a popup: kept above, off the task bar, no maximise,
// its frame placed by the rules at every show, gone when another application takes the focus but
// not when its own confirmation does.
TEST_F(PopupScreenshotTest, BehavesLikeAPopup) {
  SetCurrentTheme("dark");
  InstallTheme(NewVellumixTheme());
  struct Case {
    int px, py;
    QPoint frame;
  };
  for (const Case& c : {Case{240, 160, {260, 180}}, Case{700, 500, {720, 520}},
                        Case{1800, 1000, {1490, 590}}, Case{240, 160, {260, 180}}}) {
    (void)base::Run("xdotool", {"mousemove", std::to_string(c.px), std::to_string(c.py)});
    showAndLoad();
    EXPECT_TRUE(waitFor([&] { return frameOnServer(win()->winId()) == c.frame; }, seconds(10)))
        << c.px << "," << c.py << " frame at " << frameOnServer(win()->winId()).x() << ","
        << frameOnServer(win()->winId()).y();
    popup_->Hide();
  }

  showAndLoad();
  // The window's states are written by the toolkit, by the popup and by the window manager, each
  // in its own time: wait until the window manager has settled them all (or the time is up).
  std::string props;
  (void)waitFor(
      [&] {
        props = xprop(win()->winId());
        return props.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
               props.find("_NET_WM_STATE_ABOVE") != std::string::npos;
      },
      seconds(10));
  EXPECT_THAT(props, ::testing::HasSubstr("_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_THAT(props, ::testing::HasSubstr("_NET_WM_STATE_ABOVE"));
  EXPECT_THAT(props, ::testing::HasSubstr("_NET_WM_STATE_SKIP_PAGER"));
  EXPECT_THAT(props, ::testing::HasSubstr("_NET_WM_NAME(UTF8_STRING) = \"Vellumix\""));
  const auto allowed = props.substr(props.find("_NET_WM_ALLOWED_ACTIONS"));
  EXPECT_THAT(allowed.substr(0, allowed.find('\n')),
              ::testing::Not(::testing::HasSubstr("MAXIMIZE")));

  // The delete confirmation takes the focus: the popup stays.
  ASSERT_TRUE(win()->isVisible());
  (void)base::Run("xdotool", {"windowactivate", std::to_string(win()->winId())});
  ASSERT_TRUE(waitFor([&] { return activeOnServer(win()->winId()); }, seconds(10)));
  QTest::mouseClick(
      list()->viewport(), Qt::LeftButton, Qt::NoModifier,
      ClipRowDelegate::ButtonRect(rowRect(0), ClipRowDelegate::Button::Delete).center());
  QMessageBox* box = dialog("confirmDeleteDialog");
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(waitFor([&] { return activeOnServer(box->winId()); }, seconds(10)));
  // The focus may pass through no window on its way, or go there directly: once Qt sees the
  // dialog active and every focus loss the popup noticed is decided, the popup has chosen.
  EXPECT_TRUE(
      waitFor([&] { return QApplication::activeWindow() == box && focusDecided(); }, seconds(10)));
  EXPECT_TRUE(win()->isVisible());
  // When it closes, the popup has the focus again by itself, so that its keys keep working.
  box->button(QMessageBox::No)->click();
  ASSERT_TRUE(waitFor([&] { return activeOnServer(win()->winId()); }, seconds(10)));

  auto term = base::Child::Start("xterm", {"-fn", "fixed", "-geometry", "20x5+900+100"}, "");
  ASSERT_TRUE(term.has_value());
  std::string termID;
  ASSERT_TRUE(waitFor(
      [&] {
        auto run = base::Run("xdotool", {"search", "--onlyvisible", "--class", "xterm"});
        if (!run || run->out.empty()) return false;
        termID = std::string(run->out.substr(0, run->out.find('\n')));
        return true;
      },
      seconds(10)));

  // Some window managers hand the focus back only after a while, first to a window of their
  // choosing: the popup waits for it rather than taking that window for the user's next one.
  // Here the window manager is stopped while the confirmation closes, and the xterm gets the
  // focus meanwhile. The wait is made long enough for the steps below on a loaded machine.
  popup_->SetFocusHandOver(std::chrono::milliseconds(seconds(20)));
  QTest::mouseClick(
      list()->viewport(), Qt::LeftButton, Qt::NoModifier,
      ClipRowDelegate::ButtonRect(rowRect(0), ClipRowDelegate::Button::Delete).center());
  box = dialog("confirmDeleteDialog");
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(waitFor([&] { return activeOnServer(box->winId()); }, seconds(10)));
  ASSERT_TRUE(
      waitFor([&] { return QApplication::activeWindow() == box && focusDecided(); }, seconds(10)));
  const auto waiting = [&] { return settledLines("outcome=waiting"); };
  const auto waitingBefore = waiting();
  ASSERT_NE(g_server, nullptr);
  const pid_t wm = g_server->WindowManagerPid();
  ASSERT_EQ(::kill(wm, SIGSTOP), 0);
  const ResumeAtEnd resume{wm};
  box->button(QMessageBox::No)->click();
  ASSERT_TRUE(waitFor([&] { return waiting() > waitingBefore; }, seconds(10)));
  (void)base::Run("xdotool", {"windowfocus", termID});
  ASSERT_EQ(::kill(wm, SIGCONT), 0);
  (void)base::Run("xdotool", {"windowactivate", std::to_string(win()->winId())});
  ASSERT_TRUE(waitFor([&] { return activeOnServer(win()->winId()); }, seconds(10)));
  ASSERT_TRUE(waitFor([&] { return focusDecided(); }, seconds(10)));
  EXPECT_TRUE(win()->isVisible());

  // Another application's window takes the focus: the popup hides, at the end of the hand-over
  // of its show.
  popup_->SetFocusHandOver(kFocusHandOver);
  popup_->Hide();
  showAndLoad();
  ASSERT_TRUE(waitFor([&] { return activeOnServer(win()->winId()); }, seconds(10)));
  ASSERT_TRUE(waitFor([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
                      seconds(10)));
  (void)base::Run("xdotool", {"windowactivate", termID});
  EXPECT_TRUE(waitFor([&] { return !win()->isVisible(); }, seconds(10)));
}

// The focus of the popup's last hide leaves the application only after the next show, and the
// window manager maps and focuses the new window later than a focus loss is given to settle (a
// window manager stopped for a moment): the popup waits for the focus instead of hiding.
TEST_F(PopupScreenshotTest, AFreshShowWaitsForTheWindowManagerToFocusIt) {
  ASSERT_NE(g_server, nullptr);
  const pid_t wm = g_server->WindowManagerPid();
  ASSERT_GT(wm, 0);
  popup_->SetFocusHandOver(std::chrono::milliseconds(seconds(20)));  // a loaded machine
  showAndLoad();
  ASSERT_TRUE(waitFor([&] { return activeOnServer(win()->winId()); }, seconds(10)));
  ASSERT_TRUE(waitFor([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
                      seconds(10)));
  const std::size_t hiddenBefore = settledLines("outcome=hidden");
  const std::size_t waitingBefore = settledLines("outcome=waiting");
  ASSERT_EQ(::kill(wm, SIGSTOP), 0);
  const ResumeAtEnd resume{wm};
  popup_->Hide();
  showAndLoad();
  // The focus loss is noticed and given its time to settle while the window waits to be mapped.
  ASSERT_TRUE(waitFor(
      [&] {
        return settledLines("outcome=waiting") > waitingBefore ||
               settledLines("outcome=hidden") > hiddenBefore;
      },
      seconds(10)));
  EXPECT_EQ(settledLines("outcome=hidden"), hiddenBefore) << "the popup hid at its own show";
  ASSERT_EQ(::kill(wm, SIGCONT), 0);
  ASSERT_TRUE(waitFor([&] { return activeOnServer(win()->winId()); }, seconds(10)));
  ASSERT_TRUE(waitFor([&] { return focusDecided(); }, seconds(10)));
  EXPECT_TRUE(win()->isVisible());
  EXPECT_EQ(settledLines("outcome=hidden"), hiddenBefore);
}

// Real key strokes from the X server reach the popup: it has the keyboard focus once shown.
TEST_F(PopupScreenshotTest, KeysFromTheXServer) {
  SetCurrentTheme("dark");
  InstallTheme(NewVellumixTheme());
  showAndLoad();
  // The window manager has mapped and focused the window, and the delayed move has happened.
  ASSERT_TRUE(waitFor(
      [&] {
        return activeOnServer(win()->winId()) && frameOnServer(win()->winId()) == QPoint(260, 180);
      },
      seconds(10)));
  auto run = base::Run("xdotool",
                       {"key", "--delay", "30", "slash", "o", "Escape", "Down", "Down", "Return"});
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(waitFor([&] { return !reader_->Texts().empty(); }));
  // Filtered by "o": password123, https://example.org/…, just copied, …; the third is pasted.
  EXPECT_THAT(reader_->Texts(), ::testing::ElementsAre("just copied"));
  EXPECT_TRUE(waitFor([&] { return !win()->isVisible(); }));
}

}  // namespace
}  // namespace vellumix::ui::testing

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]) == "--gtest_list_tests";
  std::unique_ptr<vellumix::testing::XvfbServer> x;
  if (!listing) {
    vellumix::testing::XvfbServer::Options options;
    options.windowManager = true;
    x = std::make_unique<vellumix::testing::XvfbServer>(options);
    vellumix::ui::testing::g_server = x.get();
    if (!x->Ok()) {
      if (vellumix::testing::DisplayRequired()) {
        std::fprintf(stderr, "VX_REQUIRE_XVFB=1 requires a display, and there is none: %s\n",
                     x->Problem().c_str());
        return 1;
      }
      // The words GoogleTest prints for a skipped test, which CTest reports as skipped.
      std::fprintf(stderr, "[  SKIPPED ] %s\n", x->Problem().c_str());
      return 0;
    }
    if (!x->WindowManagerProblem().empty()) {
      std::fprintf(stderr, "the window manager is not ready: %s\n",
                   x->WindowManagerProblem().c_str());
      return 1;
    }
    setenv("DISPLAY", x->Display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  ::testing::InitGoogleMock(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
