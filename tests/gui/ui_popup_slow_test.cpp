// The GUI thread never waits for the history. While the repository holds back a pin, a delete or
// the reading of a big clip, the event loop runs on (a timer ticks, a key press moves the
// selection) and the popup shows the old state; the result is applied once the repository
// answers. A slow load that ends after a newer one is dropped.

#include <QAbstractButton>
#include <QTimer>

#include "gui/ui_popup_fixture.h"

namespace vellumix::ui::testing {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;

class PopupSlowTest : public PopupFixture {
 protected:
  void clickButton(int row, ClipRowDelegate::Button button) {
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      ClipRowDelegate::ButtonRect(rowRect(row), button).center());
  }
};

TEST_F(PopupSlowTest, TheEventLoopRunsWhileAnActionWaitsForTheRepository) {
  struct Case {
    const char* name;
    std::function<void()> start;    // starts the action
    std::function<bool()> applied;  // its result is on screen
  };
  std::string big;
  while (big.size() < kRowTextBytes + 1024) big += "big words ";
  const Case cases[] = {
      {"pin", [this] { clickButton(2, ClipRowDelegate::Button::Pin); },
       [this] { return count() == "3 clips · 1 pinned"; }},
      {"delete",
       [this] {
         clickButton(0, ClipRowDelegate::Button::Delete);
         QMessageBox* box = dialog("confirmDeleteDialog");
         ASSERT_NE(box, nullptr);
         box->button(QMessageBox::Yes)->click();
       },
       [this] { return previews().size() == 2u; }},
      {"paste of a big clip, read whole first", [this] { sendKey(Qt::Key_Return, "\r"); },
       [this, &big] { return reader_->Texts() == std::vector<std::string>{big}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->Exec(base::Context::Background(), "DELETE FROM clips").has_value());
    addText("small one", seconds(3));
    addText("small two", seconds(2));
    addText(big, seconds(1));
    popup_->Hide();
    showAndLoad();
    ASSERT_EQ(count(), "3 clips · 0 pinned");

    Gate gate;
    repo_->onAction = [&gate](const base::Context& ctx) { gate.Pass(ctx); };
    c.start();
    ASSERT_TRUE(waitFor([&] { return gate.Waiting() > 0; }));

    // Held in the repository: timers fire, keys are handled, and nothing has changed ye
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    EXPECT_TRUE(waitFor([&] { return ticks >= 3; }));
    const int before = selectedRow();
    sendKey(Qt::Key_Down);
    EXPECT_EQ(selectedRow(), before < 0 ? 1 : before + 1);
    EXPECT_FALSE(c.applied());
    EXPECT_EQ(popup_->ActionsRunning(), 1);

    gate.Open();
    EXPECT_TRUE(waitFor([&] { return c.applied(); }));
    // A paste goes on to write the clipboard: one more action, not held.
    settle();
    repo_->onAction = nullptr;
    closeDialogs();
  }
}

// A load that read the history before a newer load, and ends after it, is not applied: the list
// keeps the newer rows.
TEST_F(PopupSlowTest, AnOlderLoadThatEndsLastIsDropped) {
  addText("first", seconds(2));
  showAndLoad();
  popup_->StartListening(base::Context::Background());

  Gate gate;
  std::atomic<int> loads{0};
  repo_->onRecent = [&](const base::Context& ctx) {
    if (++loads == 1) gate.Pass(ctx);
  };
  popup_->Show();  // this load reads "first" only, then waits
  ASSERT_TRUE(waitFor([&] { return gate.Waiting() > 0; }));
  addText("second", seconds(1));
  ASSERT_TRUE(waitForLoad([&] { popup_->NotifyClipChanged(); }));
  ASSERT_THAT(previews(), ElementsAre("second", "first"));

  QSignalSpy loaded(popup_.get(), &PopupWindow::LoadApplied);
  gate.Open();
  EXPECT_TRUE(waitFor([&] { return !logMessages("popup: stale load dropped").empty(); }));
  QApplication::processEvents();
  EXPECT_THAT(previews(), ElementsAre("second", "first"));
  EXPECT_EQ(count(), "2 clips · 0 pinned");
  EXPECT_EQ(loaded.count(), 0);
  repo_->onRecent = nullptr;
}

}  // namespace
}  // namespace vellumix::ui::testing
