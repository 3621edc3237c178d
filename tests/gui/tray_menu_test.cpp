// The tray's icon, tooltips and menu on the offscreen platform, and its menu loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "tray/tray.h"

namespace vellumix::tray {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs the GUI event loop until `done` holds or the time is up.
bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  // The condition is tested before the deadline, so one that already holds succeeds without
  // processing an event. processEvents does not wait for new events, so the loop polls; the 20 ms
  // cap keeps a busy queue from delaying the next look at the clock.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The test thread is the GUI thread, while runner_ sits in Tray::Run. What the tray reports comes
// back through calls_ and lines_, each behind its own mutex; what it shows is read from the Qt
// objects on the test thread, usually after processUntil has let queued work run.
class TrayTest : public ::testing::Test {
 protected:
  // mu guards the counters and both vectors; cv is notified after a change so that WaitCalls can
  // recheck its condition. threads gets one id per callback, whichever callback it was.
  struct Calls {
    std::mutex mu;
    std::condition_variable cv;
    int popup = 0, settings = 0, quit = 0;
    std::vector<bool> paused;  // the states asked for by Pause recording, in order
    std::vector<std::thread::id> threads;
  };

  void SetUp() override {
    // The sink may be called from the thread in Run as well as from the test thread, hence the
    // lock. The line is copied because a string_view does not own its text.
    log_ = std::make_shared<base::Logger>(base::Level::Debug, [this](std::string_view line) {
      std::lock_guard<std::mutex> g(logMu_);
      lines_.emplace_back(line);
    });
  }

  // The order matters: Quit lets Run return, join waits for that, and only then is the tray
  // destroyed, since the runner holds a bare pointer to it. Tests that have already joined the
  // runner are covered by the joinable check.
  void TearDown() override {
    if (tray_) {
      tray_->Quit();
      if (runner_.joinable()) runner_.join();
      tray_.reset();
    }
  }

  // One lambda serves the three plain callbacks by taking a pointer to the counter to raise; the
  // pause callback is separate because it carries the requested state. The callbacks capture the
  // fixture, so it has to outlive the tray.
  Callbacks Make() {
    auto record = [this](int Calls::*field) {
      return [this, field] {
        std::lock_guard<std::mutex> g(calls_.mu);
        ++(calls_.*field);
        calls_.threads.push_back(std::this_thread::get_id());
        calls_.cv.notify_all();
      };
    };
    auto recordPaused = [this](bool paused) {
      std::lock_guard<std::mutex> g(calls_.mu);
      calls_.paused.push_back(paused);
      calls_.threads.push_back(std::this_thread::get_id());
      calls_.cv.notify_all();
    };
    return {record(&Calls::popup), record(&Calls::settings), record(&Calls::quit), recordPaused};
  }

  // Leaving icon out passes an empty optional, which differs from passing an empty QByteArray. On
  // return the icon is visible and its menu can be read. Tests that must set something on the tray
  // before Run begins do these steps themselves.
  void Start(std::optional<QByteArray> icon = {}) {
    tray_ = Tray::New(Make(), log_, "0.1.0", icon);
    runner_ = std::thread([t = tray_.get()] { t->Run(); });
    ASSERT_TRUE(processUntil([&] { return Icon() != nullptr && Icon()->isVisible(); }));
  }

  // findChild gives null until the tray has an icon among its children, so Menu and Action, which
  // dereference the result, may be used only after a wait for the icon.
  QSystemTrayIcon* Icon() { return tray_->findChild<QSystemTrayIcon*>(); }
  QMenu* Menu() { return Icon()->contextMenu(); }
  QAction* Action(const QString& text) {
    for (QAction* a : Menu()->actions()) {
      if (a->text() == text) return a;
    }
    return nullptr;
  }
  // The predicate runs with calls_.mu held, so it reads calls_ directly and must not lock the
  // mutex again. The wait blocks the GUI thread without processing events, so a callback that
  // needed this thread's event loop would time out after 5 s.
  bool WaitCalls(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(calls_.mu);
    return calls_.cv.wait_for(lock, 5s, done);
  }
  // Looks only at lines captured so far and does not wait, so call it once something else has
  // shown that the message was written.
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(logMu_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order: the thread object first, then the tray, and only then
  // the records and the logger that its callbacks and log lines use. Keep tray_ and runner_ last.
  std::shared_ptr<base::Logger> log_;
  std::mutex logMu_;
  std::vector<std::string> lines_;
  Calls calls_;
  std::unique_ptr<Tray> tray_;
  std::thread runner_;
};

TEST_F(TrayTest, ReadyShowsTheIconTooltipAndMenu) {
  Start();
  EXPECT_TRUE(Logged("level=INFO msg=\"system tray ready\" version=0.1.0"));
  EXPECT_EQ(Icon()->toolTip(), QStringLiteral("Vellumix — clipboard manager"));
  EXPECT_FALSE(Icon()->icon().isNull());

  struct Item {
    QString text;  // empty for a separator
    QString tip;
    bool enabled;
  };
  const std::vector<Item> want = {
      // No shortcut has been named yet.
      {"Open History", "Show clipboard history", true},
      {"", "", true},
      {"Settings", "Configure Vellumix", true},
      {"Pause recording", "Stop recording copies until this is unchecked", true},
      {"About Vellumix 0.1.0", "Version information", false},
      {"", "", true},
      {"Quit Vellumix", "Stop Vellumix and remove from tray", true},
  };
  const QList<QAction*> actions = Menu()->actions();
  // This has to be an assertion that stops the test, because the loop below indexes actions by the
  // size of want.
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const QAction* a = actions[static_cast<qsizetype>(i)];
    EXPECT_EQ(a->isSeparator(), want[i].text.isEmpty());
    // For a separator only its kind and position are compared; the tip and enabled values in its
    // row are not used.
    if (a->isSeparator()) continue;
    EXPECT_EQ(a->text(), want[i].text);
    EXPECT_EQ(a->toolTip(), want[i].tip);
    EXPECT_EQ(a->isEnabled(), want[i].enabled);
  }
  EXPECT_TRUE(Menu()->toolTipsVisible());
}

// The Open History tooltip names the shortcut the application registered, before the menu
// exists and after a change made from another thread.
TEST_F(TrayTest, OpenHistoryTooltipNamesTheConfiguredShortcut) {
  tray_ = Tray::New(Make(), log_, "0.1.0");
  tray_->SetShortcutText("Super+H");
  runner_ = std::thread([t = tray_.get()] { t->Run(); });
  ASSERT_TRUE(processUntil([&] { return Icon() != nullptr && Icon()->isVisible(); }));
  ASSERT_NE(Action("Open History"), nullptr);
  EXPECT_EQ(Action("Open History")->toolTip(), "Show clipboard history (Super+H)");
  // Joining proves only that SetShortcutText returned. The tooltip may change later, when the GUI
  // thread processes its events, so the result is polled for.
  std::thread([t = tray_.get()] { t->SetShortcutText("Ctrl+Alt+J"); }).join();
  EXPECT_TRUE(processUntil(
      [&] { return Action("Open History")->toolTip() == "Show clipboard history (Ctrl+Alt+J)"; }));
}

// A notice (the popup shortcut could not be registered) is a line below whatever the tooltip
// says, set before the icon exists or later, kept through count changes, and gone when cleared.
TEST_F(TrayTest, ANoticeIsALineBelowTheTooltip) {
  const QString line =
      QStringLiteral("Shortcut Ctrl+Shift+V is taken by another program: using Ctrl+Shift+Z");
  tray_ = Tray::New(Make(), log_, "0.1.0");
  tray_->SetNotice(line.toStdString());
  runner_ = std::thread([t = tray_.get()] { t->Run(); });
  ASSERT_TRUE(processUntil([&] { return Icon() != nullptr; }));
  EXPECT_TRUE(processUntil([&] {
    return Icon()->toolTip() == QStringLiteral("Vellumix — clipboard manager\n") + line;
  })) << Icon()->toolTip().toStdString();
  // The count arrives while the notice is set: the first line has to change and the second has to
  // stay.
  std::thread([t = tray_.get()] { t->UpdateClipCount(3); }).join();
  EXPECT_TRUE(processUntil([&] {
    return Icon()->toolTip() == QStringLiteral("Vellumix — 3 clips stored\n") + line;
  })) << Icon()->toolTip().toStdString();
  // An empty notice removes the line together with its line break, leaving the count as the whole
  // tooltip.
  std::thread([t = tray_.get()] { t->SetNotice({}); }).join();
  EXPECT_TRUE(processUntil([&] {
    return Icon()->toolTip() == QStringLiteral("Vellumix — 3 clips stored");
  })) << Icon()->toolTip().toStdString();
}

TEST_F(TrayTest, ClipCountsFromAnyThreadReachTheTooltip) {
  // A count given before the tray is ready is shown as soon as the icon is.
  tray_ = Tray::New(Make(), log_, "0.1.0");
  tray_->UpdateClipCount(7);
  EXPECT_EQ(tray_->ClipCount(), 7);
  runner_ = std::thread([t = tray_.get()] { t->Run(); });
  ASSERT_TRUE(processUntil([&] { return Icon() != nullptr; }));
  EXPECT_EQ(Icon()->toolTip(), QStringLiteral("Vellumix — 7 clips stored"));

  std::vector<std::thread> writers;
  // The four writers send 0-99, 1000-1099, 2000-2099 and 3000-3099. The 1234 sent after the joins
  // is in none of these ranges, so seeing it proves that the last call won over updates still
  // queued.
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([t = tray_.get(), i] {
      for (int k = 0; k < 100; ++k) t->UpdateClipCount(i * 1000 + k);
    });
  }
  for (auto& w : writers) w.join();
  tray_->UpdateClipCount(1234);
  ASSERT_TRUE(processUntil([&] { return Icon()->toolTip() == "Vellumix — 1,234 clips stored"; }));
  EXPECT_EQ(tray_->ClipCount(), 1234);
  // One and zero have wordings of their own: the singular "1 clip", and "no clips" in place of a
  // digit.
  tray_->UpdateClipCount(1);
  ASSERT_TRUE(processUntil([&] { return Icon()->toolTip() == "Vellumix — 1 clip stored"; }));
  tray_->UpdateClipCount(0);
  ASSERT_TRUE(processUntil([&] { return Icon()->toolTip() == "Vellumix — no clips stored"; }));
}

TEST_F(TrayTest, MenuEntriesCallTheirCallbacksOffTheGuiThread) {
  Start();
  Action("Open History")->trigger();
  ASSERT_TRUE(WaitCalls([&] { return calls_.popup == 1; }));
  Action("Settings")->trigger();
  // Two clicks in a row must give two callbacks; they may not be merged into one.
  Action("Settings")->trigger();
  ASSERT_TRUE(WaitCalls([&] { return calls_.settings == 2; }));
  // About is disabled: triggering it does nothing at all.
  Action("About Vellumix 0.1.0")->trigger();
  {
    std::lock_guard<std::mutex> g(calls_.mu);
    EXPECT_EQ(calls_.popup, 1);
    EXPECT_EQ(calls_.quit, 0);
    for (const auto& id : calls_.threads) EXPECT_NE(id, std::this_thread::get_id());
  }
  EXPECT_TRUE(Logged("level=DEBUG msg=\"tray: open history\""));
  EXPECT_TRUE(Logged("level=DEBUG msg=\"tray: open settings\""));
}

// Pause recording asks for the state the check box took; the application's answer (SetPaused)
// sets the check, the greyed icon with its pause mark, and the tooltip.
TEST_F(TrayTest, PauseRecordingAsksAndShowsThePausedState) {
  Start();
  QAction* pause = Action("Pause recording");
  ASSERT_NE(pause, nullptr);
  EXPECT_TRUE(pause->isCheckable());
  EXPECT_FALSE(pause->isChecked());
  // Rendered pixels are compared because they show whether the picture itself changed. This one is
  // the reference for both the paused icon and the restored one.
  const QImage normal = Icon()->icon().pixmap(32, 32).toImage();
  tray_->UpdateClipCount(3);
  ASSERT_TRUE(processUntil([&] { return Icon()->toolTip() == "Vellumix — 3 clips stored"; }));

  // Triggering a checkable action flips its check first, so the callback is asked for true here
  // and for false at the second trigger.
  pause->trigger();
  ASSERT_TRUE(WaitCalls([&] { return calls_.paused.size() == 1; }));
  std::thread([t = tray_.get()] { t->SetPaused(true); }).join();
  ASSERT_TRUE(processUntil([&] { return Icon()->toolTip() == "Vellumix — recording paused"; }));
  EXPECT_TRUE(pause->isChecked());
  EXPECT_TRUE(tray_->Paused());
  EXPECT_NE(Icon()->icon().pixmap(32, 32).toImage(), normal);
  // A new count does not hide that recording is paused.
  tray_->UpdateClipCount(4);
  // The predicate cannot hold, so this just runs the event loop for 100 ms and its false result is
  // ignored. It gives the new count time to reach the tooltip, if it were going to.
  processUntil([] { return false; }, 100ms);
  EXPECT_EQ(Icon()->toolTip(), QStringLiteral("Vellumix — recording paused"));

  pause->trigger();
  ASSERT_TRUE(WaitCalls([&] { return calls_.paused.size() == 2; }));
  tray_->SetPaused(false);
  // The count of 4 given during the pause was kept and appears now, not the 3 shown before it.
  ASSERT_TRUE(processUntil([&] { return Icon()->toolTip() == "Vellumix — 4 clips stored"; }));
  EXPECT_FALSE(pause->isChecked());
  EXPECT_EQ(Icon()->icon().pixmap(32, 32).toImage(), normal);
  std::lock_guard<std::mutex> g(calls_.mu);
  // Exactly two entries also shows that SetPaused, which changes the check itself, did not come
  // back as a further request.
  EXPECT_EQ(calls_.paused, (std::vector<bool>{true, false}));
  for (const auto& id : calls_.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A tray started paused shows it from the start.
TEST_F(TrayTest, PausedBeforeReadyStartsPaused) {
  tray_ = Tray::New(Make(), log_, "0.1.0");
  tray_->SetPaused(true);
  runner_ = std::thread([t = tray_.get()] { t->Run(); });
  ASSERT_TRUE(processUntil([&] { return Icon() != nullptr && Icon()->isVisible(); }));
  ASSERT_TRUE(processUntil([&] { return Icon()->toolTip() == "Vellumix — recording paused"; }));
  EXPECT_TRUE(Action("Pause recording")->isChecked());
}

// A fault that stops recording shows the warning icon and says why in the tooltip, over the
// count and over a pause; a copy too large to keep adds a line until it is forgotten.
TEST_F(TrayTest, AFaultAndASkippedCopyShowInTheIconAndTooltip) {
  Start();
  auto iconNow = [&] { return Icon()->icon().pixmap(32, 32).toImage(); };
  tray_->UpdateClipCount(3);
  ASSERT_TRUE(processUntil([&] { return Icon()->toolTip() == "Vellumix — 3 clips stored"; }));
  const QImage normal = iconNow();
  // The paused picture is kept too, so that the warning icon can be told apart from both other
  // states.
  tray_->SetPaused(true);
  ASSERT_TRUE(processUntil([&] { return Icon()->toolTip() == "Vellumix — recording paused"; }));
  const QImage paused = iconNow();

  std::thread([t = tray_.get()] { t->SetFault("the disk is full"); }).join();
  const QString full = QStringLiteral("Vellumix — not recording: the disk is full");
  ASSERT_TRUE(processUntil([&] { return Icon()->toolTip() == full; }));
  const QImage warning = iconNow();
  EXPECT_NE(warning, normal);
  EXPECT_NE(warning, paused);
  tray_->SetPaused(false);
  // The tooltip cannot signal that the pause has ended, because the fault text stays in place; the
  // check mark is polled instead. A timeout is reported by the expectation that follows.
  processUntil([&] { return !Action("Pause recording")->isChecked(); });
  EXPECT_FALSE(Action("Pause recording")->isChecked()) << "a fault is no pause the user chose";
  EXPECT_EQ(Icon()->toolTip(), full);
  EXPECT_EQ(iconNow(), warning);

  std::thread([t = tray_.get()] { t->SetSkippedCopy("23 MB image"); }).join();
  ASSERT_TRUE(processUntil(
      [&] { return Icon()->toolTip() == full + "\nLast copy too large to keep: 23 MB image"; }));
  // An empty text clears the fault. The count of 3 from the start comes back, and the skipped copy
  // keeps its line because it is cleared separately.
  tray_->SetFault("");
  ASSERT_TRUE(processUntil([&] {
    return Icon()->toolTip() ==
           "Vellumix — 3 clips stored\nLast copy too large to keep: 23 MB image";
  }));
  EXPECT_EQ(iconNow(), normal);
  tray_->SetSkippedCopy("");
  ASSERT_TRUE(processUntil([&] { return Icon()->toolTip() == "Vellumix — 3 clips stored"; }));
}

// A fault known before the icon appears shows from the start.
TEST_F(TrayTest, AFaultBeforeReadyShowsFromTheStart) {
  tray_ = Tray::New(Make(), log_, "0.1.0");
  tray_->UpdateClipCount(2);
  tray_->SetFault("the history file is read-only");
  runner_ = std::thread([t = tray_.get()] { t->Run(); });
  ASSERT_TRUE(processUntil([&] { return Icon() != nullptr && Icon()->isVisible(); }));
  // Read without a further wait: once the icon is visible the fault must already be in the
  // tooltip, ahead of the count set before it.
  EXPECT_EQ(Icon()->toolTip(),
            QStringLiteral("Vellumix — not recording: the history file is read-only"));
}

TEST_F(TrayTest, QuitEndsTheMenuLoopAndLaterClicksAreNotHandled) {
  Start();
  Action("Quit Vellumix")->trigger();
  ASSERT_TRUE(WaitCalls([&] { return calls_.quit == 1; }));
  EXPECT_TRUE(Logged("level=INFO msg=\"tray: quit requested\""));
  // These clicks come after the quit callback has run. The counters are checked only after the
  // join, so a late callback on the runner thread could not slip past them.
  Action("Open History")->trigger();
  Action("Settings")->trigger();
  Action("Quit Vellumix")->trigger();

  // The application asks the tray service to end; Run returns after the menu loop finished.
  tray_->Quit();
  // TearDown will call Quit a second time on this tray, but it skips the join because the thread
  // is no longer joinable.
  runner_.join();
  EXPECT_TRUE(Logged("level=INFO msg=\"system tray exited cleanly\""));
  std::lock_guard<std::mutex> g(calls_.mu);
  EXPECT_EQ(calls_.popup, 0);
  EXPECT_EQ(calls_.settings, 0);
  EXPECT_EQ(calls_.quit, 1);
}

TEST_F(TrayTest, QuittingTheApplicationEndsRun) {
  Start();
  // The event loop emits aboutToQuit as it returns after quit().
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
  // Tray::Quit has not been called here, so this join returns only if the end of the application
  // is enough to make Run return.
  runner_.join();
  EXPECT_TRUE(Logged("system tray exited cleanly"));
}

TEST_F(TrayTest, AnEmptyImageShowsTheGeneratedIcon) {
  // QByteArray() makes an optional that holds a value, so this takes a different path into
  // Tray::New than the default argument does.
  Start(QByteArray());
  const QImage img = Icon()->icon().pixmap(32, 32).toImage();
  ASSERT_EQ(img.width(), 32);
  // The corner and the centre of the 32 by 32 picture have different colours, so a plain
  // one-colour square would fail.
  EXPECT_EQ(img.pixelColor(0, 0), QColor(70, 110, 200));
  EXPECT_EQ(img.pixelColor(16, 16), QColor(100, 149, 237));
}

}  // namespace
}  // namespace vellumix::tray
