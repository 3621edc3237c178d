// The popup's rows as a person sees and uses them: the pin and delete buttons act where their
// icons are drawn (found in the rendered pixels), with and without a scroll bar, in both themes;
// the row menu of the right button, the Menu key and shift+F10; the highlighted first row; a row
// that paints nothing outside itself. Registered twice: as is, and under QT_SCALE_FACTOR=2.
#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QScrollBar>
#include <cmath>

#include "gui/ui_popup_fixture.h"
#include "ui/theme.h"

namespace vellumix::ui::testing {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PopupRowsTest : public PopupFixture {
 protected:
  void TearDown() override {
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
    SetCurrentTheme("dark");
    InstallTheme(NewVellumixTheme());
    PopupFixture::TearDown();
  }

  void useTheme(const std::string& mode) {
    SetCurrentTheme(mode);
    InstallTheme(NewVellumixTheme());
  }

  // Replaces the history by `n` clips "clip 1" (oldest) ... "clip n" (newest).
  void history(int n) {
    auto all = repo_->Recent(base::Context::Background(), -1);
    ASSERT_TRUE(all.has_value());
    for (const auto& c : *all) {
      ASSERT_TRUE(repo_->Delete(base::Context::Background(), c.ID).has_value());
    }
    for (int i = 1; i <= n; ++i) addText("clip " + std::to_string(i), seconds(1000 - i));
  }

  QImage grabViewport() { return list()->viewport()->grab().toImage(); }

  // The pin and delete icons of `row`: the last two drawn shapes of the row.
  std::pair<QPoint, QPoint> pinAndDelete(int row) {
    const auto icons =
        DrawnIcons(grabViewport(), list()->visualRect(list()->model()->index(row, 0)));
    EXPECT_GE(icons.size(), 2u) << "row " << row << ": the icons are not drawn";
    if (icons.size() < 2) return {};
    return {icons[icons.size() - 2].center(), icons.back().center()};
  }

  void leftClick(QPoint at) {
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    settle();
  }
  // Through the window, as the window system delivers a click: the toolkit turns the press of
  // the right button into a context-menu request.
  void rightClick(QPoint at) {
    QTest::mouseClick(win()->windowHandle(), Qt::RightButton, Qt::NoModifier,
                      list()->viewport()->mapTo(win(), at));
    QApplication::processEvents();
  }
  QPoint rowPoint(int row) {
    const QRect r = list()->visualRect(list()->model()->index(row, 0));
    return {r.left() + 30, r.center().y()};
  }

  QMenu* rowMenu() {
    QMenu* menu = nullptr;
    waitFor(
        [&] {
          menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          return menu != nullptr && menu->isVisible();
        },
        seconds(2));
    return menu;
  }
  static std::vector<std::string> menuTexts(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator()) out.push_back(a->text().toStdString());
    }
    return out;
  }
  // Clicks the menu's item `text` where it is drawn.
  void choose(QMenu* menu, const std::string& text) {
    for (QAction* a : menu->actions()) {
      if (a->text().toStdString() != text) continue;
      QTest::mouseMove(menu, menu->actionGeometry(a).center());
      QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
      QApplication::processEvents();
      settle();
      return;
    }
    ADD_FAILURE() << "no menu item " << text;
  }

  bool pinned(const std::string& text) {
    auto all = repo_->Recent(base::Context::Background(), -1);
    for (const auto& c : all.value()) {
      if (c.Content == text) return c.IsFavorite;
    }
    return false;
  }
};

// A click on the drawn pin pins that row's clip, a click on the drawn trash asks to delete it, and
// neither pastes: with four clips and no scroll bar, and with thirty and a scroll bar, in both
// themes.
TEST_F(PopupRowsTest, ButtonsActWhereTheirIconsAreDrawn) {
  struct Case {
    std::string theme;
    int clips;
    bool scrollBar;
  };
  for (const Case& c : {Case{"dark", 4, false}, Case{"dark", 30, true}, Case{"light", 4, false},
                        Case{"light", 30, true}}) {
    SCOPED_TRACE(c.theme + ", " + std::to_string(c.clips) + " clips");
    useTheme(c.theme);
    history(c.clips);
    showAndLoad();
    // The second registration of this test runs at twice the scale.
    if (const std::string scale = base::Getenv("QT_SCALE_FACTOR"); !scale.empty()) {
      ASSERT_EQ(grabViewport().devicePixelRatio(), std::stod(scale));
    }
    ASSERT_EQ(list()->verticalScrollBar()->isVisible(), c.scrollBar);
    const std::string second = "clip " + std::to_string(c.clips - 1);
    ASSERT_EQ(previews()[1], second);

    const auto [pin, trash] = pinAndDelete(1);
    leftClick(pin);
    EXPECT_TRUE(pinned(second)) << "the click on the drawn pin at " << pin.x() << "," << pin.y()
                                << " did not pin the row";
    EXPECT_THAT(reader_->Texts(), IsEmpty()) << "a click on the pin pasted";
    ASSERT_TRUE(win()->isVisible());
    ASSERT_GE(previews().size(), 2u);
    EXPECT_EQ(previews().front(), second);

    // The row that came second now.
    const std::string next = previews()[1];
    const auto [pin2, trash2] = pinAndDelete(1);
    leftClick(trash2);
    QMessageBox* box = dialog("confirmDeleteDialog");
    ASSERT_NE(box, nullptr) << "the click on the drawn trash at " << trash2.x() << "," << trash2.y()
                            << " did not ask to delete";
    box->button(QMessageBox::Yes)->click();
    QApplication::processEvents();
    settle();
    const auto rows = previews();
    EXPECT_EQ(std::find(rows.begin(), rows.end(), next), rows.end()) << next << " not deleted";
    EXPECT_FALSE(pinned(next));
    EXPECT_THAT(reader_->Texts(), IsEmpty()) << "a click on the trash pasted";
    EXPECT_TRUE(win()->isVisible());
    popup_->Hide();
  }
}

// The right button opens the row's menu and pastes nothing; each item acts on that row.
TEST_F(PopupRowsTest, RightClickOpensTheRowMenu) {
  history(5);
  addText("pinned one", seconds(0), true);
  set("auto_paste", "true");
  showAndLoad();
  ASSERT_THAT(previews(),
              ElementsAre("pinned one", "clip 5", "clip 4", "clip 3", "clip 2", "clip 1"));

  rightClick(rowPoint(2));
  QMenu* menu = rowMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_THAT(menuTexts(menu), ElementsAre("Paste", "Copy without pasting", "Pin", "Delete…"));
  EXPECT_THAT(reader_->Texts(), IsEmpty()) << "the right button pasted";
  EXPECT_TRUE(win()->isVisible());
  // The row the menu is for is the highlighted one.
  EXPECT_EQ(selectedRow(), 2);
  // Escape closes the menu and leaves the popup open.
  QTest::keyClick(menu, Qt::Key_Escape);
  EXPECT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == nullptr; }));
  EXPECT_TRUE(win()->isVisible());

  // Pin, then Unpin on the pinned row.
  rightClick(rowPoint(2));
  choose(rowMenu(), "Pin");
  EXPECT_TRUE(pinned("clip 4"));
  EXPECT_THAT(previews(),
              ElementsAre("pinned one", "clip 4", "clip 5", "clip 3", "clip 2", "clip 1"));
  rightClick(rowPoint(1));
  menu = rowMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_THAT(menuTexts(menu), ElementsAre("Paste", "Copy without pasting", "Unpin", "Delete…"));
  choose(menu, "Unpin");
  EXPECT_FALSE(pinned("clip 4"));

  // Delete… asks first.
  rightClick(rowPoint(5));
  choose(rowMenu(), "Delete…");
  QMessageBox* box = dialog("confirmDeleteDialog");
  ASSERT_NE(box, nullptr);
  box->button(QMessageBox::Yes)->click();
  QApplication::processEvents();
  settle();
  EXPECT_THAT(previews(), ElementsAre("pinned one", "clip 5", "clip 4", "clip 3", "clip 2"));
  EXPECT_THAT(reader_->Texts(), IsEmpty());

  // Copy without pasting: on the clipboard, the popup hidden, no key stroke although auto-paste
  // is on.
  rightClick(rowPoint(3));
  choose(rowMenu(), "Copy without pasting");
  EXPECT_THAT(reader_->Texts(), ElementsAre("clip 3"));
  EXPECT_FALSE(win()->isVisible());
  ASSERT_TRUE(waitFor([&] { return popup_->TasksRunning() == 0; }));
  EXPECT_THAT(logMessages("msg=\"pasteClip:"), IsEmpty());
  EXPECT_EQ(readFile("xdotool.log").find("key "), std::string::npos);

  // Paste: on the clipboard and, auto-paste being on, the key stroke.
  showAndLoad();
  rightClick(rowPoint(4));
  choose(rowMenu(), "Paste");
  EXPECT_THAT(reader_->Texts(), ElementsAre("clip 3", "clip 2"));
  EXPECT_FALSE(win()->isVisible());
  EXPECT_TRUE(waitFor([&] {
    const auto lines = logMessages("msg=\"pasteClip:");
    return std::find(lines.begin(), lines.end(), "pasteClip: sending paste shortcut") !=
           lines.end();
  }));
}

// The Menu key and shift+F10 open the menu of the highlighted row.
TEST_F(PopupRowsTest, MenuKeyAndShiftF10OpenTheSelectedRowsMenu) {
  history(4);
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int downs;
    const char* pasted;
  };
  for (const Case& c : {Case{"Menu", Qt::Key_Menu, Qt::NoModifier, 0, "clip 4"},
                        Case{"shift+F10", Qt::Key_F10, Qt::ShiftModifier, 2, "clip 2"}}) {
    SCOPED_TRACE(c.name);
    reader_->texts.clear();
    showAndLoad();
    for (int i = 0; i < c.downs; ++i) key(Qt::Key_Down);
    key(c.key, {}, c.mods);
    QMenu* menu = rowMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_THAT(menuTexts(menu), ElementsAre("Paste", "Copy without pasting", "Pin", "Delete…"));
    EXPECT_THAT(reader_->Texts(), IsEmpty());
    // The keyboard chooses: the first item, Paste.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    settle();
    EXPECT_THAT(reader_->Texts(), ElementsAre(c.pasted));
  }
  // F10 alone opens nothing.
  showAndLoad();
  key(Qt::Key_F10);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// The row Enter pastes is highlighted from the start, in both themes: the first. Down moves to
// the second, Up back to the first, and Enter pastes the highlighted row.
TEST_F(PopupRowsTest, TheFirstRowIsHighlightedAtOpen) {
  history(3);
  for (const std::string theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    useTheme(theme);
    reader_->texts.clear();
    showAndLoad();
    auto highlighted = [&](int row) {
      const QImage shot = grabViewport();
      const qreal dpr = shot.devicePixelRatio();
      const QRect r = list()->visualRect(list()->model()->index(row, 0));
      const QColor pixel = shot.pixelColor(static_cast<int>((r.left() + 2) * dpr),
                                           static_cast<int>((r.top() + 3) * dpr));
      return ColorDistance(pixel.rgb(), list()->palette().color(QPalette::Highlight).rgb()) < 12;
    };
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_TRUE(highlighted(0));
    EXPECT_FALSE(highlighted(1));
    key(Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_FALSE(highlighted(0));
    EXPECT_TRUE(highlighted(1));
    key(Qt::Key_Up);
    EXPECT_TRUE(highlighted(0));
    key(Qt::Key_Return, "\r");
    EXPECT_THAT(reader_->Texts(), ElementsAre("clip 3"));
  }
}

// A click on the highlighted row pastes it (at open, the first row is highlighted).
TEST_F(PopupRowsTest, AClickOnTheHighlightedRowPastesIt) {
  history(3);
  showAndLoad();
  ASSERT_EQ(selectedRow(), 0);
  leftClick(rowPoint(0));
  EXPECT_THAT(reader_->Texts(), ElementsAre("clip 3"));
  EXPECT_FALSE(win()->isVisible());
}

// A clip of stacked combining marks paints nothing outside its own row.
TEST_F(PopupRowsTest, ARowPaintsNothingOutsideItself) {
  std::string stacked = "x";
  for (int i = 0; i < 40; ++i) stacked += "\u0301\u0316";  // above and below the letter
  addText("first row", seconds(30));
  const auto marked = addText(stacked, seconds(20));
  addText("last row", seconds(10));
  showAndLoad();
  ASSERT_EQ(previews().size(), 3u);
  key(Qt::Key_Down);  // nothing moves while the shots are taken: the highlight stays on row 1
  const QImage with = grabViewport();
  // The same list with the marks' base letter alone.
  ASSERT_TRUE(repo_->Delete(base::Context::Background(), marked).has_value());
  addText("x", seconds(20));
  showAndLoad();
  key(Qt::Key_Down);
  const QImage without = grabViewport();
  ASSERT_EQ(with.size(), without.size());
  const qreal dpr = with.devicePixelRatio();
  const QRect own = list()->visualRect(list()->model()->index(1, 0));
  const int top = static_cast<int>(std::floor(own.top() * dpr));
  const int bottom = static_cast<int>(std::ceil((own.bottom() + 1) * dpr));
  int changed = 0;
  for (int y = 0; y < with.height(); ++y) {
    if (y >= top && y < bottom) continue;
    for (int x = 0; x < with.width(); ++x) changed += with.pixel(x, y) != without.pixel(x, y);
  }
  EXPECT_EQ(changed, 0) << "pixels outside the row of combining marks were painted";
  // The marks are drawn inside the row.
  int inside = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < with.width(); ++x) inside += with.pixel(x, y) != without.pixel(x, y);
  }
  EXPECT_GT(inside, 0);
}

}  // namespace
}  // namespace vellumix::ui::testing
