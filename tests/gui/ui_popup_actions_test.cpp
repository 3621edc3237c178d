// The popup's clip actions: paste by click and Enter, auto-paste with the hotkey suspended, pin
// and delete with their dialogs.
#include <QAbstractButton>
#include <QImage>
#include <functional>
#include <set>

#include "base/fs.h"
#include "gui/ui_popup_fixture.h"

namespace vellumix::ui::testing {
namespace {

using std::chrono::seconds;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A hotkey manager that behaves as the X11 one does for registrations, without a display.
class FakeHotkeys : public hotkeys::HotkeyManager {
 public:
  base::Status Close() override { return base::Ok(); }
  base::Status Register(const hotkeys::Shortcut& s, hotkeys::Callback) override {
    if (beforeRegister) beforeRegister();
    std::lock_guard<std::mutex> g(mu);
    if (!registered.insert(s.Raw).second) return hotkeys::ErrAlreadyRegistered;
    ++registers;
    return base::Ok();
  }
  base::Status Unregister(const hotkeys::Shortcut& s) override {
    std::lock_guard<std::mutex> g(mu);
    if (registered.erase(s.Raw) == 0) return hotkeys::ErrNotRegistered;
    return base::Ok();
  }
  bool IsRegistered(const std::string& raw) {
    std::lock_guard<std::mutex> g(mu);
    return registered.count(raw) > 0;
  }
  std::mutex mu;
  std::set<std::string> registered;
  int registers = 0;
  // Runs first in every Register, on the caller's thread (set before the registrations it is for).
  std::function<void()> beforeRegister;
};

class PopupActionsTest : public PopupFixture {
 protected:
  void SetUp() override {
    PopupFixture::SetUp();
    for (int i = 1; i <= 10; ++i)
      ids_.push_back(addText("clip " + std::to_string(i), seconds(100 - i)));
    // Newest first: clip 10 ... clip 1.
    showAndLoad();
  }
  void click(int row, QPoint offset = QPoint(20, 0)) {
    const QRect r = rowRect(row);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(r.left(), r.center().y()) + offset);
    settle();
  }
  void clickButton(int row, ClipRowDelegate::Button button) {
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      ClipRowDelegate::ButtonRect(rowRect(row), button).center());
    settle();
  }
  void answer(QMessageBox* box, QMessageBox::StandardButton button) {
    ASSERT_NE(box, nullptr);
    box->button(button)->click();
    QApplication::processEvents();
    settle();
  }
  std::vector<std::string> pasteLog() { return logMessages("msg=\"pasteClip:"); }

  std::vector<std::int64_t> ids_;
};

TEST_F(PopupActionsTest, ClickPastesTheRowAndHides) {
  click(2);
  EXPECT_THAT(reader_->Texts(), ElementsAre("clip 8"));
  EXPECT_FALSE(win()->isVisible());
  // Auto-paste is off: no window activated, no key stroke sent.
  ASSERT_TRUE(waitFor([&] { return popup_->TasksRunning() == 0; }));
  EXPECT_EQ(readFile("xdotool.log").find("windowactivate"), std::string::npos);
  EXPECT_EQ(readFile("xdotool.log").find("key "), std::string::npos);
}

TEST_F(PopupActionsTest, BigClipRowHoldsItsBeginningAndPastesWhole) {
  // Words up to the 64 KiB a row holds, then a tail only the stored text has.
  std::string big;
  while (big.size() < kRowTextBytes - 10) big += "alpha ";
  big += "headword ";
  while (big.size() < 300 * 1024) big += "omega ";
  big += "tailword";
  addText(big);
  showAndLoad();
  auto* model = dynamic_cast<ClipListModel*>(list()->model());
  ASSERT_NE(model, nullptr);
  const ClipRowData* row = model->At(0);
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->complete);
  EXPECT_EQ(row->clip.Content, big.substr(0, kRowTextBytes));
  EXPECT_EQ(model->At(1)->complete, true);

  // The filter matches on the beginning, as it always did; the tail is not held.
  type("/headword");
  EXPECT_THAT(previews(), ::testing::SizeIs(1));
  key(Qt::Key_Escape);
  type("/tailword");
  EXPECT_THAT(previews(), IsEmpty());
  key(Qt::Key_Escape);
  key(Qt::Key_Escape);

  showAndLoad();
  key(Qt::Key_Return, "\r");
  ASSERT_EQ(reader_->Texts().size(), 1u);
  EXPECT_TRUE(reader_->Texts()[0] == big) << "the clipboard gets the whole text";
}

// A click pastes the row it lands on, also the selected one (the first row is selected at open).
TEST_F(PopupActionsTest, ClickOnTheSelectedRowPastesIt) {
  key(Qt::Key_Down);
  ASSERT_EQ(selectedRow(), 1);
  click(1);
  EXPECT_THAT(reader_->Texts(), ElementsAre("clip 9"));
  EXPECT_FALSE(win()->isVisible());
}

// A press on one row released over another is no click: nothing is pasted.
TEST_F(PopupActionsTest, APressDraggedToAnotherRowPastesNothing) {
  const QRect from = rowRect(1);
  const QRect to = rowRect(3);
  QTest::mousePress(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(from.left() + 20, from.center().y()));
  QTest::mouseMove(list()->viewport(), QPoint(to.left() + 20, to.center().y()));
  QTest::mouseRelease(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(to.left() + 20, to.center().y()));
  settle();
  EXPECT_THAT(reader_->Texts(), IsEmpty());
  EXPECT_TRUE(win()->isVisible());
}

TEST_F(PopupActionsTest, FailedRestoreShowsTheErrorAndStaysOpen) {
  reader_->fail = true;
  key(Qt::Key_Return, "\r");
  QMessageBox* box = dialog("errorDialog");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "clipboard: write text: xclip: exit status 1");
  EXPECT_TRUE(win()->isVisible());
  // What the user was shown is in the log too.
  EXPECT_THAT(logLines(), Contains(AllOf(HasSubstr("level=WARN msg=\"popup: error shown\""),
                                         HasSubstr("xclip: exit status 1"))));
}

TEST_F(PopupActionsTest, AutoPasteActivatesSuspendsSendsAndRestores) {
  set("auto_paste", "true");
  writeFile("active", "4242\n");
  showAndLoad();
  FakeHotkeys hotkeys;
  auto shortcut = hotkeys::ParseShortcut("ctrl+shift+v").value();
  ASSERT_TRUE(hotkeys.Register(shortcut, [] {}).has_value());
  popup_->SetPasteHotkeyHook(&hotkeys, shortcut, [] {});

  key(Qt::Key_Return, "\r");
  EXPECT_FALSE(win()->isVisible());
  ASSERT_TRUE(waitFor([&] { return pasteLog().size() >= 6; }, seconds(5)));
  EXPECT_THAT(
      pasteLog(),
      ElementsAre("pasteClip: auto-paste path entered", "pasteClip: activating previous window",
                  "pasteClip: previous window activated", "pasteClip: sending paste shortcut",
                  "pasteClip: suspended popup hotkey", "pasteClip: restored popup hotkey"));
  EXPECT_TRUE(hotkeys.IsRegistered("ctrl+shift+v"));
  const std::string tools = readFile("xdotool.log");
  const auto activate = tools.find("windowactivate --sync 4242");
  const auto stroke = tools.find("key ctrl+v");
  ASSERT_NE(activate, std::string::npos);
  ASSERT_NE(stroke, std::string::npos);
  EXPECT_LT(activate, stroke);
}

TEST_F(PopupActionsTest, SecondPasteWhileSuspendedNeitherSuspendsNorRestores) {
  set("auto_paste", "true");
  FakeHotkeys hotkeys;
  auto shortcut = hotkeys::ParseShortcut("ctrl+shift+v").value();
  ASSERT_TRUE(hotkeys.Register(shortcut, [] {}).has_value());
  popup_->SetPasteHotkeyHook(&hotkeys, shortcut, [] {});
  // The first paste's restore of the shortcut waits until the second paste has met the suspended
  // shortcut: otherwise, on a slow machine, the restore could come first and the second paste
  // would find the shortcut registered again.
  Gate restores;
  auto [gateCtx, cancelGate] =
      base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  hotkeys.beforeRegister = [&restores, ctx = gateCtx] { restores.Pass(ctx); };
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.Open(); }
  } openAtEnd{restores};
  key(Qt::Key_Return, "\r");
  ASSERT_TRUE(waitFor([&] {
    for (const auto& m : pasteLog()) {
      if (m == "pasteClip: suspended popup hotkey") return true;
    }
    return false;
  }));
  showAndLoad();
  key(Qt::Key_Return, "\r");
  ASSERT_TRUE(waitFor([&] {
    for (const auto& m : pasteLog()) {
      if (m == "pasteClip: failed to suspend hotkey") return true;
    }
    return false;
  }));
  restores.Open();
  ASSERT_TRUE(waitFor([&] {
    int restored = 0;
    bool failed = false;
    for (const auto& m : pasteLog()) {
      restored += m == "pasteClip: restored popup hotkey";
      failed = failed || m == "pasteClip: failed to suspend hotkey";
    }
    return restored == 1 && failed;
  }));
  // A restore the second paste should not have asked for would be running until it is done.
  ASSERT_TRUE(waitFor([&] { return popup_->TasksRunning() == 0; }));
  int restored = 0;
  int restoreFailed = 0;
  for (const auto& m : pasteLog()) {
    restored += m == "pasteClip: restored popup hotkey";
    restoreFailed += m == "pasteClip: failed to restore hotkey";
  }
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(restoreFailed, 0) << "the second paste tried to register the shortcut again";
  EXPECT_TRUE(hotkeys.IsRegistered("ctrl+shift+v"));
  // Without a captured window the key stroke still goes out, after the fallback wait.
  for (const auto& m : pasteLog()) {
    if (m.find("previous window id empty") != std::string::npos) return;
  }
  ADD_FAILURE() << "no fallback line";
}

// The shortcut pressed again while a restore is still being written: the popup the user asked for
// stays when the restore ends, and nothing is pasted over it.
TEST_F(PopupActionsTest, AShowDuringARestoreKeepsThePopup) {
  set("auto_paste", "true");
  Gate writes;
  auto [gateCtx, cancelGate] =
      base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  reader_->beforeWrite = [&writes, ctx = gateCtx] { writes.Pass(ctx); };
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.Open(); }
  } openAtEnd{writes};
  sendKey(Qt::Key_Return, "\r");
  ASSERT_TRUE(waitFor([&] { return writes.Waiting() > 0; }));
  showAndLoad();
  writes.Open();
  ASSERT_TRUE(waitFor([&] { return !reader_->Texts().empty(); }));
  ASSERT_TRUE(waitFor([&] { return popup_->ActionsRunning() == 0; }));
  EXPECT_TRUE(win()->isVisible());
  EXPECT_EQ(readFile("xdotool.log").find("key ctrl+v"), std::string::npos);
}

TEST_F(PopupActionsTest, FailedActivationStillSendsTheKeyStroke) {
  set("auto_paste", "true");
  writeFile("active", "4242\n");
  writeFile("activate_fails", "");
  showAndLoad();
  key(Qt::Key_Return, "\r");
  ASSERT_TRUE(
      waitFor([&] { return readFile("xdotool.log").find("key ctrl+v") != std::string::npos; }));
  const auto messages = pasteLog();
  EXPECT_NE(
      std::find(messages.begin(), messages.end(), "pasteClip: activate previous window failed"),
      messages.end());
}

TEST_F(PopupActionsTest, ImageClipIsRestoredAsAnImage) {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::green);
  addImage(image);
  set("auto_paste", "true");
  showAndLoad();
  ASSERT_EQ(previews().front(), "[image]");
  key(Qt::Key_Return, "\r");
  EXPECT_EQ(reader_->images.size(), 1u);
  ASSERT_TRUE(waitFor([&] {
    for (const auto& l : logLines()) {
      if (l.find("pasteClip: sending paste shortcut") != std::string::npos &&
          l.find("clip_type=image") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
}

TEST_F(PopupActionsTest, PinMovesToTopAndUnpinPutsBack) {
  ASSERT_EQ(previews()[4], "clip 6");
  key(Qt::Key_Down);
  clickButton(4, ClipRowDelegate::Button::Pin);
  EXPECT_EQ(previews().front(), "clip 6");
  EXPECT_EQ(count(), "10 clips · 1 pinned");
  EXPECT_EQ(selectedRow(), 0);               // back on the first row
  EXPECT_THAT(reader_->Texts(), IsEmpty());  // a button press selects and pastes nothing
  auto stored = repo_->GetByID(base::Context::Background(), ids_[5]);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->IsFavorite);
  clickButton(0, ClipRowDelegate::Button::Pin);
  EXPECT_EQ(previews()[4], "clip 6");
  EXPECT_EQ(count(), "10 clips · 0 pinned");
}

// While recording is paused the footer says so after the counts; the next load after resuming
// drops it.
TEST_F(PopupActionsTest, TheFooterShowsWhenRecordingIsPaused) {
  EXPECT_EQ(count(), "10 clips · 0 pinned");
  svc_->SetPaused(true);
  popup_->Hide();
  showAndLoad();
  EXPECT_EQ(count(), "10 clips · 0 pinned · paused");
  svc_->SetPaused(false);
  popup_->Hide();
  showAndLoad();
  EXPECT_EQ(count(), "10 clips · 0 pinned");
}

// A fault that stops recording is named on a line of its own above the footer, beside a pause
// the user chose; it goes with the fault.
TEST_F(PopupActionsTest, TheFooterNamesAFaultThatStopsRecording) {
  svc_->SetPaused(true);
  svc_->Recording().Set(clipboard::NotRecording::DiskFull, true);
  popup_->Hide();
  showAndLoad();
  EXPECT_TRUE(labelVisible("recordingLabel"));
  EXPECT_EQ(label("recordingLabel"), "Not recording: the disk is full");
  EXPECT_EQ(count(), "10 clips · 0 pinned · paused");
  svc_->Recording().Set(clipboard::NotRecording::DiskFull, false);
  svc_->SetPaused(false);
  popup_->Hide();
  showAndLoad();
  EXPECT_FALSE(labelVisible("recordingLabel"));
  EXPECT_EQ(count(), "10 clips · 0 pinned");
}

TEST_F(PopupActionsTest, PinDuringSearchKeepsTheFilteredRows) {
  addText("clip 1x", seconds(1));
  showAndLoad();
  type("/clip 1");
  ASSERT_THAT(previews(), ElementsAre("clip 1x", "clip 10", "clip 1"));
  clickButton(2, ClipRowDelegate::Button::Pin);
  EXPECT_THAT(previews(), ElementsAre("clip 1", "clip 1x", "clip 10"));
  EXPECT_EQ(searchBar(), "/clip 1");
  EXPECT_EQ(count(), "11 clips · 1 pinned");
}

TEST_F(PopupActionsTest, FailedPinShowsTheErrorAndChangesNothing) {
  repo_->failActions = true;
  const auto before = previews();
  clickButton(3, ClipRowDelegate::Button::Pin);
  QMessageBox* box = dialog("errorDialog");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "history: toggle favorite id=1: database is locked");
  EXPECT_EQ(previews(), before);
}

TEST_F(PopupActionsTest, DeleteAsksAndDeclineKeepsEverything) {
  clickButton(1, ClipRowDelegate::Button::Delete);
  QMessageBox* box = dialog("confirmDeleteDialog");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Delete clip");
  EXPECT_EQ(box->text(), "Remove this item from clipboard history? This cannot be undone.");
  answer(box, QMessageBox::No);
  EXPECT_EQ(previews().size(), 10u);
  EXPECT_EQ(count(), "10 clips · 0 pinned");
  EXPECT_THAT(reader_->Texts(), IsEmpty());
}

TEST_F(PopupActionsTest, DeleteConfirmedRemovesTheRowByID) {
  key(Qt::Key_Down);
  clickButton(1, ClipRowDelegate::Button::Delete);
  QMessageBox* box = dialog("confirmDeleteDialog");
  // A reload while the dialog is open moves the rows: the deleted row is still "clip 9".
  addText("arrived meanwhile", seconds(0));
  popup_->StartListening(base::Context::Background());
  ASSERT_TRUE(waitForLoad([&] { popup_->NotifyClipChanged(); }));
  ASSERT_EQ(previews()[2], "clip 9");
  answer(box, QMessageBox::Yes);
  const auto after = previews();
  EXPECT_EQ(std::find(after.begin(), after.end(), "clip 9"), after.end());
  EXPECT_EQ(after.size(), 10u);
  EXPECT_EQ(count(), "10 clips · 0 pinned");
  EXPECT_EQ(selectedRow(), 0);  // back on the first row
  EXPECT_FALSE(repo_->GetByID(base::Context::Background(), ids_[8]).has_value());
}

TEST_F(PopupActionsTest, DeletingTheOnlyClipLeavesNoClips) {
  for (auto id : ids_) ASSERT_TRUE(repo_->Delete(base::Context::Background(), id).has_value());
  const auto only = addText("only");
  showAndLoad();
  clickButton(0, ClipRowDelegate::Button::Delete);
  answer(dialog("confirmDeleteDialog"), QMessageBox::Yes);
  EXPECT_THAT(previews(), IsEmpty());
  EXPECT_EQ(count(), "No clips");
  EXPECT_EQ(status(), "");  // the status text is not changed by a delete
  EXPECT_FALSE(repo_->GetByID(base::Context::Background(), only).has_value());
}

TEST_F(PopupActionsTest, FailedDeleteShowsTheErrorAndKeepsTheRow) {
  repo_->failActions = true;
  clickButton(0, ClipRowDelegate::Button::Delete);
  answer(dialog("confirmDeleteDialog"), QMessageBox::Yes);
  QMessageBox* box = dialog("errorDialog");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "history: delete: exec id=1: database is locked");
  EXPECT_EQ(previews().size(), 10u);
}

TEST_F(PopupActionsTest, DeletingAnImageClipRemovesItsFiles) {
  useRunningService();
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(Qt::yellow);
  const auto id = addImage(image);
  const auto clip = repo_->GetByID(base::Context::Background(), id);
  ASSERT_TRUE(clip.has_value());
  const std::string full = clip->ImagePath;
  const std::string thumb = images::Storage::ThumbPath(full);
  ASSERT_TRUE(base::Exists(full));
  ASSERT_TRUE(base::Exists(thumb));
  showAndLoad();
  ASSERT_EQ(previews().front(), "[image]");
  clickButton(0, ClipRowDelegate::Button::Delete);
  answer(dialog("confirmDeleteDialog"), QMessageBox::Yes);
  EXPECT_TRUE(waitFor([&] { return !base::Exists(full) && !base::Exists(thumb); }));
}

// A pin and a delete in the popup go through the actions every caller uses: the history's
// listeners (the tray's count, the popup itself) hear of each, as they do of a command's.
TEST_F(PopupActionsTest, PinAndDeleteAreAnnouncedToTheHistorysListeners) {
  clipboard::Subscription changes = svc_->Subscribe();
  clickButton(2, ClipRowDelegate::Button::Pin);
  EXPECT_TRUE(waitFor([&] { return changes.TryReceive(); })) << "the pin was not announced";
  clickButton(1, ClipRowDelegate::Button::Delete);
  answer(dialog("confirmDeleteDialog"), QMessageBox::Yes);
  EXPECT_TRUE(waitFor([&] { return changes.TryReceive(); })) << "the delete was not announced";
}

}  // namespace
}  // namespace vellumix::ui::testing
