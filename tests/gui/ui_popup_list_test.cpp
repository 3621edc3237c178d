// The popup window and its list: loading, sort, status and count texts, row content, the
// listener, showing from many threads, placement of the window.
#include <QImage>
#include <QPixmap>
#include <thread>

#include "gui/ui_popup_fixture.h"

namespace vellumix::ui::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using PopupListTest = PopupFixture;
using std::chrono::seconds;

TEST_F(PopupListTest, EmptyHistory) {
  showAndLoad();
  EXPECT_EQ(status(), "No clipboard history yet. Copy something!");
  EXPECT_EQ(count(), "No clips");
  EXPECT_EQ(win()->windowTitle(), "Vellumix");
  EXPECT_EQ(win()->size(), QSize(300, 400));
  EXPECT_EQ(win()->minimumSize(), win()->maximumSize());
  EXPECT_EQ(label("hintLabel"), "search:'/'  close:'esc'");
}

TEST_F(PopupListTest, PinnedFirstThenNewestAndCounts) {
  addText("old pinned", seconds(500), true);
  addText("older", seconds(400));
  addText("new pinned", seconds(300), true);
  addText("newest", seconds(10));
  addText("middle", seconds(200));
  showAndLoad();
  EXPECT_THAT(previews(), ElementsAre("new pinned", "old pinned", "newest", "middle", "older"));
  EXPECT_EQ(count(), "5 clips · 2 pinned");
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(labelVisible("statusLabel"));
}

TEST_F(PopupListTest, ClipsOfTheSameSecondShowTheLaterCopyFirst) {
  // Copied one after another within a second: the stored times tie.
  addText("first");
  addText("second");
  addText("third");
  addText("pinned", seconds(0), true);
  showAndLoad();
  EXPECT_THAT(previews(), ElementsAre("pinned", "third", "second", "first"));
}

TEST_F(PopupListTest, OneClipReadsOneClips) {
  addText("only");
  showAndLoad();
  EXPECT_EQ(count(), "1 clips · 0 pinned");
}

TEST_F(PopupListTest, CountsTheLoadedListOfAtMost200) {
  for (int i = 0; i < 250; ++i)
    addText("clip " + std::to_string(i), seconds(1000 - i), i % 20 == 0);
  showAndLoad();
  EXPECT_EQ(previews().size(), 200u);
  EXPECT_EQ(count(), "200 clips · 13 pinned");
}

TEST_F(PopupListTest, FailedLoadKeepsTheRows) {
  addText("kept");
  showAndLoad();
  repo_->failLoads = true;
  showAndLoad();
  EXPECT_EQ(status(), "Failed to load clips: history: recent: query: disk I/O error");
  EXPECT_THAT(logLines(),
              Contains(AllOf(HasSubstr("level=WARN msg=\"popup: failed to load clips\""),
                             HasSubstr("disk I/O error"))));
  EXPECT_THAT(previews(), ElementsAre("kept"));
  EXPECT_EQ(count(), "1 clips · 0 pinned");
}

TEST_F(PopupListTest, ListenerReloadsWithTheQueryPinnedFirst) {
  addText("abc relevant abc abc", seconds(30));
  addText("abc pinned", seconds(60), true);
  addText("other", seconds(90));
  showAndLoad();
  type("/abc");
  key(Qt::Key_Escape, "\x1b");  // out of search mode; the query stays
  addText("abc fresh", seconds(1));
  popup_->StartListening(base::Context::Background());
  ASSERT_TRUE(waitForLoad([&] { popup_->NotifyClipChanged(); }));
  EXPECT_THAT(previews(), ElementsAre("abc pinned", "abc fresh", "abc relevant abc abc"));
  EXPECT_EQ(count(), "4 clips · 1 pinned");
}

TEST_F(PopupListTest, ReloadWithoutResultsSaysSo) {
  addText("hello");
  showAndLoad();
  type("/zz\"z");
  popup_->StartListening(base::Context::Background());
  ASSERT_TRUE(waitForLoad([&] { popup_->NotifyClipChanged(); }));
  EXPECT_EQ(status(), "No results for \"zz\\\"z\"");
  EXPECT_THAT(previews(), ::testing::IsEmpty());
  EXPECT_EQ(count(), "1 clips · 0 pinned");
}

// While a query is typed the history changes: the list keeps showing what the query selects
// (a part of a word included), and emptying the query shows the whole history again.
TEST_F(PopupListTest, HistoryChangesWhileSearchingNeverLeaveAStaleList) {
  addText("hello", seconds(20));
  showAndLoad();
  popup_->StartListening(base::Context::Background());
  type("/abcd");
  EXPECT_EQ(status(), "No results for \"abcd\"");
  addText("xxabcdyy", seconds(10));
  ASSERT_TRUE(waitForLoad([&] { popup_->NotifyClipChanged(); }));
  EXPECT_THAT(previews(), ElementsAre("xxabcdyy"));
  EXPECT_EQ(status(), "");
  EXPECT_EQ(count(), "2 clips · 0 pinned");

  addText("unrelated", seconds(5));
  ASSERT_TRUE(waitForLoad([&] { popup_->NotifyClipChanged(); }));
  EXPECT_THAT(previews(), ElementsAre("xxabcdyy"));
  for (int i = 0; i < 4; ++i) key(Qt::Key_Backspace);
  EXPECT_EQ(searchBar(), "/");
  EXPECT_THAT(previews(), ElementsAre("unrelated", "xxabcdyy", "hello"));
  EXPECT_EQ(status(), "");

  // A reload with the query emptied lists everything with the normal status.
  addText("newest", seconds(1));
  ASSERT_TRUE(waitForLoad([&] { popup_->NotifyClipChanged(); }));
  EXPECT_THAT(previews(), ElementsAre("newest", "unrelated", "xxabcdyy", "hello"));
  EXPECT_EQ(status(), "");
}

// A show lists the whole history even with a query kept from the last search, and a reload
// after it does not bring the old filter back.
TEST_F(PopupListTest, ReloadAfterShowKeepsTheWholeHistory) {
  addText("abc one", seconds(20));
  addText("other", seconds(10));
  showAndLoad();
  type("/abc");
  EXPECT_THAT(previews(), ElementsAre("abc one"));
  showAndLoad();
  EXPECT_THAT(previews(), ElementsAre("other", "abc one"));
  popup_->StartListening(base::Context::Background());
  addText("new", seconds(1));
  ASSERT_TRUE(waitForLoad([&] { popup_->NotifyClipChanged(); }));
  EXPECT_THAT(previews(), ElementsAre("new", "other", "abc one"));
}

TEST_F(PopupListTest, ChangeSignalsCoalesceAndNeverBlock) {
  addText("one");
  showAndLoad();
  std::atomic<int> loads{0};
  repo_->onRecent = [&](const base::Context&) { ++loads; };
  // Nobody listens yet: every call returns at once and one signal waits.
  for (int i = 0; i < 1000; ++i) popup_->NotifyClipChanged();
  QSignalSpy loaded(popup_.get(), &PopupWindow::LoadApplied);
  popup_->StartListening(base::Context::Background());
  ASSERT_TRUE(waitFor([&] { return loaded.count() >= 1; }));
  // One more signal, queued behind whatever the thousand left: once a second load is on screen,
  // the loads those would have started have started too, and the popup's end waits for them.
  popup_->NotifyClipChanged();
  ASSERT_TRUE(waitFor([&] { return loaded.count() >= 2; }));
  popup_.reset();
  repo_->onRecent = nullptr;
  EXPECT_EQ(loads, 2) << "one load for the thousand signals, one for the last";
}

TEST_F(PopupListTest, ListenerEndsWithItsContext) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  showAndLoad();
  popup_->StartListening(ctx);
  cancel();
  ASSERT_TRUE(waitFor([&] { return !logMessages("popup: change listener stopped").empty(); }));
  QSignalSpy loaded(popup_.get(), &PopupWindow::LoadApplied);
  popup_->NotifyClipChanged();
  QApplication::processEvents();
  EXPECT_EQ(loaded.count(), 0);
}

TEST_F(PopupListTest, RowContent) {
  const std::string longText(3000, 'y');
  addText("  spaced\n\tout   text ", seconds(7200));
  addText(longText, seconds(120));
  addText("pinned row", seconds(30), true);
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::red);
  addImage(image, seconds(10));
  showAndLoad();
  ASSERT_THAT(previews(),
              ElementsAre("pinned row", "[image]", std::string(199, 'y') + "…", "spaced out text"));
  // The row shows as much of the preview as its width takes, elided by the font's measure.
  const QRect row = rowRect(2);
  const QString shown = ClipRowDelegate::ShownPreview(
      QString::fromStdString(std::string(199, 'y') + "…"), list()->font(), row);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
  EXPECT_GT(shown.size(), 20);
  EXPECT_LE(QFontMetrics(list()->font()).horizontalAdvance(shown),
            ClipRowDelegate::ButtonRect(row, ClipRowDelegate::Button::Pin).left() - row.left());
  auto* m = list()->model();
  EXPECT_EQ(m->data(m->index(0, 0), ClipListModel::kPinnedRole).toInt(), 1);
  EXPECT_EQ(m->data(m->index(1, 0), ClipListModel::kPinnedRole).toInt(), 0);
  // Tooltips: up to 500 characters of the text; the thumbnail for an image.
  const QString tip = m->data(m->index(2, 0), Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains(QString(500, 'y') + QStringLiteral("…")));
  EXPECT_FALSE(tip.contains(QString(501, 'y')));
  EXPECT_THAT(m->data(m->index(1, 0), Qt::ToolTipRole).toString().toStdString(),
              HasSubstr("_thumb.png"));
  EXPECT_THAT(m->data(m->index(0, 0), Qt::ToolTipRole).toString().toStdString(),
              HasSubstr("pinned row"));

  // What is painted: the pinned row is tinted, the image row shows its (red) thumbnail.
  const QImage shot = list()->viewport()->grab().toImage();
  const QRect pinned = rowRect(0);
  const QRect plain = rowRect(3);
  const QColor pinnedPixel = shot.pixelColor(pinned.left() + 2, pinned.center().y());
  const QColor plainPixel = shot.pixelColor(plain.left() + 2, plain.center().y());
  EXPECT_NE(pinnedPixel, plainPixel);
  EXPECT_GT(pinnedPixel.green(), pinnedPixel.red());
  const QRect img = rowRect(1);
  const QColor thumbPixel = shot.pixelColor(img.left() + 12, img.center().y());
  EXPECT_GT(thumbPixel.red(), 200);
  EXPECT_LT(thumbPixel.green(), 60);
  // The pin button draws a different icon for a pinned row.
  const QRect pinBtn = ClipRowDelegate::ButtonRect(pinned, ClipRowDelegate::Button::Pin);
  const QRect plainBtn = ClipRowDelegate::ButtonRect(plain, ClipRowDelegate::Button::Pin);
  EXPECT_NE(shot.copy(pinBtn).convertToFormat(QImage::Format_Grayscale8),
            shot.copy(plainBtn).convertToFormat(QImage::Format_Grayscale8));
}

TEST_F(PopupListTest, MissingThumbnailDrawsTheRowWithoutIt) {
  QImage image(10, 10, QImage::Format_RGB32);
  image.fill(Qt::blue);
  const auto id = addImage(image);
  const auto clip = repo_->GetByID(base::Context::Background(), id);
  ASSERT_TRUE(clip.has_value());
  std::remove(images::Storage::ThumbPath(clip->ImagePath).c_str());
  showAndLoad();
  EXPECT_THAT(previews(), ElementsAre("[image]"));
  EXPECT_EQ(list()->model()->data(list()->model()->index(0, 0), Qt::ToolTipRole).toString(),
            "[image]");
}

TEST_F(PopupListTest, HostileTextDrawsAsOneBoundedLine) {
  std::string rtlAndCombining = "\u202e\u05e9\u05dc\u05d5\u05dd";
  for (int i = 0; i < 2000; ++i) rtlAndCombining += "a\u0301\u0302\u0303";
  addText(std::string(2 << 20, ' ') + "x", seconds(5));
  addText("bad \xff\xfe utf8 \x01\x02", seconds(4));
  addText(rtlAndCombining, seconds(3));
  addText(" \n\t ", seconds(2));
  showAndLoad();
  const auto p = previews();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], "");
  EXPECT_EQ(QString::fromStdString(p[1]).toUcs4().size(), kPreviewChars);
  EXPECT_EQ(p[2], "bad \uFFFD\uFFFD utf8 \uFFFD\uFFFD");
  EXPECT_EQ(p[3], "x");
  for (const auto& s : p) EXPECT_EQ(s.find('\n'), std::string::npos);
  list()->viewport()->grab();  // paints without trouble
}

TEST_F(PopupListTest, CloseRequestHidesAndShowReusesTheWindow) {
  showAndLoad();
  QWidget* first = win();
  EXPECT_FALSE(win()->close());
  EXPECT_FALSE(win()->isVisible());
  showAndLoad();
  EXPECT_EQ(win(), first);
  EXPECT_TRUE(win()->isVisible());
}

TEST_F(PopupListTest, ShowRecordsTheActiveWindowButNeverThePopup) {
  writeFile("active", "4242\n");
  showAndLoad();
  EXPECT_EQ(popup_->PreviousWindowID(), "4242");
  // The popup itself is active now: a second Show keeps the earlier window.
  writeFile("active", std::to_string(win()->winId()) + "\n");
  showAndLoad();
  EXPECT_EQ(popup_->PreviousWindowID(), "4242");
  // A failed capture keeps it too.
  std::remove(dir_.File("active").c_str());
  showAndLoad();
  EXPECT_EQ(popup_->PreviousWindowID(), "4242");
  writeFile("active", "77\n");
  showAndLoad();
  EXPECT_EQ(popup_->PreviousWindowID(), "77");
}

TEST_F(PopupListTest, ShowsFromManyThreadsLeaveOneWindow) {
  addText("a");
  writeFile("active", "99\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) popup_->Show();
    });
  }
  // The GUI thread keeps serving while the threads call.
  waitFor([&] { return false; }, std::chrono::milliseconds(300));
  for (auto& th : threads) th.join();
  ASSERT_TRUE(waitFor([&] { return win() != nullptr && win()->isVisible(); }));
  waitFor([&] { return false; }, std::chrono::milliseconds(300));
  int popups = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == "Vellumix") ++popups;
  }
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(popup_->PreviousWindowID(), "99");
  EXPECT_THAT(previews(), ElementsAre("a"));
}

TEST_F(PopupListTest, DelayedMoveAddressesThePopupByItsId) {
  showAndLoad();  // pointer at 100,100 (fake xdotool): beside it
  const std::string id = std::to_string(win()->winId());
  ASSERT_TRUE(waitFor([&] {
    return readFile("xdotool.log").find("windowmove -- " + id + " 120 120") != std::string::npos;
  }));
  set("popup_mouse_tracking", "false");
  showAndLoad();  // centred on the 1920 x 1080 monitor
  ASSERT_TRUE(waitFor([&] {
    return readFile("xdotool.log").find("windowmove -- " + id + " 810 340") != std::string::npos;
  }));
  EXPECT_EQ(readFile("xdotool.log").find("getactivewindow windowmove"), std::string::npos);
}

// A hidden popup holds no rows and does not reload when the history changes: its next show
// loads what is there then.
TEST_F(PopupListTest, HiddenPopupHoldsNoRowsUntilItsNextShow) {
  addText("first", seconds(20));
  addText("second", seconds(10));
  popup_->StartListening(base::Context::Background());
  showAndLoad();
  ASSERT_THAT(previews(), ElementsAre("second", "first"));
  key(Qt::Key_Escape, "\x1b");
  ASSERT_FALSE(win()->isVisible());
  EXPECT_THAT(previews(), IsEmpty());

  QSignalSpy loaded(popup_.get(), &PopupWindow::LoadApplied);
  addText("third", seconds(1));
  popup_->NotifyClipChanged();
  ASSERT_TRUE(waitFor([&] { return !logMessages("popup: history changed while hidden").empty(); }));
  EXPECT_EQ(loaded.count(), 0);
  EXPECT_THAT(previews(), IsEmpty());

  showAndLoad();
  EXPECT_THAT(previews(), ElementsAre("third", "second", "first"));
}

// Keys pressed after a show but before its rows are loaded act on those rows, in the order
// pressed, never on the rows of an earlier show.
TEST_F(PopupListTest, KeysBeforeTheLoadWaitForTheRows) {
  addText("older", seconds(30));
  addText("newest", seconds(20));
  showAndLoad();
  popup_->Hide();
  addText("newer still", seconds(10));

  Gate gate;
  repo_->onRecent = [&gate](const base::Context& ctx) { gate.Pass(ctx); };
  popup_->Show();
  ASSERT_TRUE(waitFor([&] { return gate.Waiting() > 0 && win()->isVisible(); }));
  sendKey(Qt::Key_Down);
  sendKey(Qt::Key_Return, "\r");
  ASSERT_TRUE(waitFor([&] { return logMessages("popup: key held for the rows").size() == 2; }));
  EXPECT_THAT(reader_->Texts(), IsEmpty());

  gate.Open();
  ASSERT_TRUE(waitFor([&] { return !reader_->Texts().empty(); }));
  EXPECT_THAT(reader_->Texts(), ElementsAre("newest"));
  EXPECT_TRUE(waitFor([&] { return !win()->isVisible(); }));
}

}  // namespace
}  // namespace vellumix::ui::testing
