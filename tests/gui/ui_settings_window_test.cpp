// The settings window with Qt Test on the offscreen platform, over a real SQLite database in a
// temporary directory and a temporary HOME.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "database/database.h"
#include "domain/settings_rules.h"
#include "history/repository.h"
#include "integration/autostart.h"
#include "settings/store.h"
#include "support/gate.h"
#include "support/matchers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "ui/settings_window.h"
#include "ui/theme.h"

namespace vellumix::ui {
namespace {

using ::testing::ElementsAre;
using vellumix::testing::IsOk;
using namespace std::chrono_literals;

using ::vellumix::testing::ScopedEnv;

bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  return static_cast<bool>(::vellumix::testing::WaitUntil(done, limit));
}

class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.File("home");
    bin_ = dir_.File("bin");
    ASSERT_THAT(base::MkdirAll(home_, 0755), IsOk());
    ASSERT_THAT(base::MkdirAll(bin_, 0755), IsOk());
    env_.Set("HOME", home_);
    env_.Set("XDG_CONFIG_HOME", std::nullopt);
    env_.Set("PATH", bin_);
    log_ = std::make_shared<base::Logger>(base::Level::Debug, [this](std::string_view line) {
      std::lock_guard<std::mutex> g(logMu_);
      lines_.emplace_back(line);
    });
    auto db = database::Database::Open(dir_.File("vellumix.db"), log_);
    ASSERT_TRUE(db.has_value()) << db.error().Message();
    db_ = std::move(*db);
    store_ = std::make_unique<settings::Service>(*db_, log_);
    repo_ = std::make_unique<history::Repository>(*db_, log_);
    SetCurrentTheme("dark");
    SetThemeChangedCallback([this](const std::string& mode) { themeChanges_.push_back(mode); });
  }

  void TearDown() override {
    // A registrar still held would keep the window's destructor waiting for its task.
    if (registrarGate_) registrarGate_->Open();
    win_.reset();
    SetThemeChangedCallback(nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMessageBox*>(w) != nullptr) delete w;
    }
  }

  void Make(std::string dataDir = "", bool withCallback = true) {
    HotkeyChangedCallback cb;
    if (withCallback) {
      // Runs on one of the window's tasks; the test reads what it records only once the window
      // has taken the answer back to the GUI thread.
      cb = [this, gate = registrarGate_](const hotkeys::Shortcut& sc) -> base::Status {
        if (gate) {
          auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 30s);
          gate->Pass(ctx);
        }
        registered_.push_back(sc);
        ++registrarAnswers_;
        if (registerError_) return base::Error(*registerError_);
        return base::Ok();
      };
    }
    win_ = NewSettingsWindow(qApp, store_.get(), nullptr, repo_.get(), std::move(dataDir), cb,
                             {nullptr, log_, shortcutState_});
  }

  void ShowAndSettle() {
    win_->Show();
    ASSERT_TRUE(
        processUntil([&] { return win_->Window() != nullptr && win_->Window()->isVisible(); }));
    ASSERT_TRUE(processUntil([&] { return Stats()->text() != QStringLiteral("…"); }));
    Settle();
  }
  // Waits until what the window started off the GUI thread (reading the values, a save, a clear,
  // xdg-open) has come back.
  void Settle() {
    EXPECT_TRUE(processUntil([&] { return win_->ActionsRunning() == 0; }))
        << "a read or write never came back to the GUI thread";
  }

  template <class T>
  T* W(const char* name) {
    T* w = win_->Window()->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QLineEdit* Shortcut() { return W<QLineEdit>("shortcutEntry"); }
  QLabel* Warning() { return W<QLabel>("shortcutWarning"); }
  QLineEdit* MaxHistory() { return W<QLineEdit>("maxHistoryEntry"); }
  QLineEdit* PollInterval() { return W<QLineEdit>("pollIntervalEntry"); }
  QComboBox* Theme() { return W<QComboBox>("themeSelect"); }
  QCheckBox* StartOnBoot() { return W<QCheckBox>("startOnBoot"); }
  QLabel* Stats() { return W<QLabel>("statsLabel"); }
  void Click(const char* button) {
    QTest::mouseClick(W<QPushButton>(button), Qt::LeftButton);
    Settle();
  }

  void Type(QLineEdit* e, const QString& text) {
    e->clear();
    QTest::keyClicks(e, text);
  }

  // The one visible message box, or null.
  QMessageBox* Dialog() {
    QMessageBox* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box != nullptr && box->isVisible()) found = box;
    }
    return found;
  }
  // Waits for a message box, returns its title and text, and presses `button` on it.
  std::pair<std::string, std::string> Answer(QMessageBox::StandardButton button = QMessageBox::Ok) {
    if (!processUntil([&] { return Dialog() != nullptr; })) return {"<no dialog>", ""};
    QMessageBox* box = Dialog();
    std::pair<std::string, std::string> seen{box->windowTitle().toStdString(),
                                             box->text().toStdString()};
    QPointer<QMessageBox> answered = box;
    QTest::mouseClick(box->button(button), Qt::LeftButton);
    processUntil([&] { return answered.isNull() || !answered->isVisible(); });
    return seen;
  }

  std::string Stored(const char* key) {
    auto v = store_->Get(base::Context::Background(), key);
    return v ? *v : "<error>";
  }

  // Inserts clips straight into the table: `text` and `image` unpinned, then pinned ones.
  void AddClips(int text, int image, int pinnedText, int pinnedImage = 0) {
    int n = 0;
    auto add = [&](const char* type, int count, int pinned) {
      for (int i = 0; i < count; ++i, ++n) {
        const std::string content = std::string(type) == "text" ? "clip " + std::to_string(n) : "";
        const std::string path = std::string(type) == "image" ? "/img/" + std::to_string(n) : "";
        const std::string when = "2026-01-01T00:" + std::to_string(10 + n / 60) + ":" +
                                 std::to_string(10 + n % 60 / 2) + "Z";
        auto r =
            db_->Exec(base::Context::Background(),
                      "INSERT INTO clips (type, content, image_path, hash, is_favorite, "
                      "created_at) VALUES (?, ?, ?, ?, ?, ?)",
                      {type, content, path, "hash" + std::to_string(nextHash_++), pinned, when});
        ASSERT_TRUE(r.has_value()) << r.error().Message();
      }
    };
    ASSERT_THAT(db_->Exec(base::Context::Background(), "BEGIN"), IsOk());
    add("text", text, 0);
    add("image", image, 0);
    add("text", pinnedText, 1);
    add("image", pinnedImage, 1);
    ASSERT_THAT(db_->Exec(base::Context::Background(), "COMMIT"), IsOk());
  }

  testing::TempDir dir_;
  ScopedEnv env_;
  std::string home_;
  std::string bin_;
  std::shared_ptr<base::Logger> log_;
  std::mutex logMu_;
  std::vector<std::string> lines_;
  std::unique_ptr<database::Database> db_;
  std::unique_ptr<settings::Service> store_;
  std::unique_ptr<history::Repository> repo_;
  std::unique_ptr<SettingsWindow> win_;
  std::vector<hotkeys::Shortcut> registered_;
  std::optional<std::string> registerError_;
  // Set before Make: the registrar answers only once the test opens it, as a slow X server would.
  std::shared_ptr<vellumix::testing::Gate> registrarGate_;
  std::atomic<int> registrarAnswers_{0};
  // Set before Make: what the window is told of the shortcut in force; none by default.
  std::function<ShortcutState()> shortcutState_;
  std::vector<std::string> themeChanges_;
  int nextHash_ = 0;
};

TEST_F(SettingsWindowTest, FirstShowBuildsTheFormWithTheStoredValues) {
  Make();
  EXPECT_EQ(win_->Window(), nullptr);
  ShowAndSettle();
  QWidget* w = win_->Window();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Settings"));
  EXPECT_GE(w->width(), 480);
  EXPECT_NE(w->minimumSize(), w->maximumSize()) << "the window can be resized";
  // A fresh database: the seeded rows, and the built-in defaults of the three newer keys.
  EXPECT_EQ(Shortcut()->text(), QStringLiteral("ctrl+shift+v"));
  EXPECT_EQ(Shortcut()->placeholderText(), QStringLiteral("ctrl+shift+v"));
  EXPECT_FALSE(Warning()->isVisible());
  EXPECT_EQ(MaxHistory()->text(), QStringLiteral("5000"));
  EXPECT_EQ(MaxHistory()->placeholderText(), QStringLiteral("5000"));
  EXPECT_EQ(Theme()->currentText(), QStringLiteral("dark"));
  EXPECT_EQ(Theme()->placeholderText(), QStringLiteral("(Select one)"));
  EXPECT_EQ(Theme()->count(), 3);
  EXPECT_EQ(Theme()->itemText(1), QStringLiteral("light"));
  EXPECT_EQ(Theme()->itemText(2), QStringLiteral("system"));
  EXPECT_FALSE(StartOnBoot()->isChecked());
  EXPECT_EQ(StartOnBoot()->text(), QStringLiteral("Launch Vellumix at login"));
  EXPECT_FALSE(W<QCheckBox>("autoPaste")->isChecked());
  EXPECT_TRUE(W<QCheckBox>("popupMouseTracking")->isChecked());
  EXPECT_FALSE(W<QCheckBox>("vimNavigation")->isChecked());
  EXPECT_EQ(PollInterval()->text(), QStringLiteral("500"));
  // The hints are the built-in defaults, what an empty field stands for.
  EXPECT_EQ(PollInterval()->placeholderText(), QStringLiteral("500"));
  EXPECT_EQ(W<QLineEdit>("maxAgeDaysEntry")->placeholderText(), QStringLiteral("0"));
  EXPECT_EQ(Stats()->text(), QStringLiteral("No history yet."));
  for (const char* text :
       {"Format: ctrl+shift+v · Modifiers: ctrl, shift, alt, super",
        "Oldest clips are deleted when this limit is reached.",
        "When enabled, selecting a clip automatically pastes it into the previously focused "
        "application.",
        "How often the clipboard is checked. Minimum is 100 ms.",
        "Search looks at the first 1 MiB (1,048,576 characters) of each text: a word that starts "
        "after that is not found. Clips are stored whole.",
        "History", "Shortcut", "Max history", "Theme", "Start on boot", "Auto paste",
        "Popup placement", "Keyboard navigation", "Poll interval (ms)"}) {
    bool found = false;
    for (QLabel* l : w->findChildren<QLabel*>()) found |= l->text() == QString::fromUtf8(text);
    EXPECT_TRUE(found) << text;
  }
  EXPECT_EQ(W<QPushButton>("clearHistoryButton")->text(), QStringLiteral("Clear all history…"));
  EXPECT_EQ(W<QPushButton>("openDataDirButton")->text(), QStringLiteral("Open data directory"));
  EXPECT_TRUE(W<QPushButton>("saveButton")->isDefault());
}

TEST_F(SettingsWindowTest, ShowAgainReusesTheWindowAndReloadsUnsavedEdits) {
  Make();
  ShowAndSettle();
  QWidget* first = win_->Window();
  Type(MaxHistory(), "77");
  first->close();  // the window manager's close button hides
  processUntil([&] { return !first->isVisible(); });
  EXPECT_FALSE(first->isVisible());
  ShowAndSettle();
  EXPECT_EQ(win_->Window(), first);
  EXPECT_EQ(MaxHistory()->text(), QStringLiteral("5000"));
  Click("cancelButton");
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(Stored("max_history"), "5000");
}

TEST_F(SettingsWindowTest, TheShortcutIsCheckedOnEveryChange) {
  Make();
  ShowAndSettle();
  const std::vector<std::pair<QString, QString>> cases = {
      {"ctrl", "⚠ Hotkey must have at least one modifier and one key (e.g. ctrl+v)"},
      {"", ""},
      {"hyper+v", "⚠ Unknown modifier \"hyper\" (known: ctrl, shift, alt, super)"},
      {"ctrl+", "⚠ Hotkey contains empty segment (check for trailing/double '+')"},
      {"  CTRL+Shift+V ", ""},  // lower-cased and trimmed before the check
      // The rule is the grab's own parser: it knows every key it can grab, and no other.
      {"ctrl+shift+?", "⚠ Unknown key \"?\""},
      {"ctrl+ctrl+v", "⚠ Hotkey names the modifier \"ctrl\" twice"},
      {"ctrl+alt+page_up", ""},
  };
  for (const auto& [typed, warning] : cases) {
    SCOPED_TRACE(typed.toStdString());
    Type(Shortcut(), typed);
    EXPECT_EQ(Warning()->isVisible(), !warning.isEmpty());
    if (!warning.isEmpty()) {
      EXPECT_EQ(Warning()->text(), warning);
    }
  }
}

TEST_F(SettingsWindowTest, AStoredInvalidShortcutShowsItsWarningAtOnce) {
  // Written behind the store's back, as a hand-edited database would hold it.
  ASSERT_TRUE(db_->Exec(base::Context::Background(),
                        "UPDATE settings SET value = 'ctrl' WHERE key = 'hotkey'")
                  .has_value());
  Make();
  ShowAndSettle();
  EXPECT_TRUE(Warning()->isVisible());
}

TEST_F(SettingsWindowTest, AnInvalidValueWritesNothing) {
  Make();
  ShowAndSettle();
  Type(Shortcut(), "alt+x");
  Type(MaxHistory(), "42");
  Type(PollInterval(), "50");
  Click("saveButton");
  EXPECT_THAT(Answer(), ::testing::Pair("Error", "Poll interval (ms) must be at least 100"));
  EXPECT_TRUE(win_->Window()->isVisible());
  // The field to mend has the focus, its text selected.
  EXPECT_EQ(win_->Window()->focusWidget(), PollInterval());
  EXPECT_EQ(PollInterval()->selectedText(), QStringLiteral("50"));
  EXPECT_EQ(Stored("max_history"), "5000");
  EXPECT_EQ(Stored("hotkey"), "ctrl+shift+v");
  EXPECT_TRUE(registered_.empty());
}

// The privacy rows: shown with their stored values (the built-in defaults on a fresh database),
// validated like the others on Save, stored trimmed when valid.
TEST_F(SettingsWindowTest, ThePrivacyRowsShowValidateAndStore) {
  Make();
  ShowAndSettle();
  QLineEdit* age = W<QLineEdit>("maxAgeDaysEntry");
  QLineEdit* apps = W<QLineEdit>("ignoredAppsEntry");
  EXPECT_EQ(age->text(), QStringLiteral("0"));
  EXPECT_EQ(apps->text().toStdString(), std::string(domain::kDefaultIgnoredApps));
  EXPECT_EQ(apps->cursorPosition(), 0) << "a long list reads from its start";
  for (const char* text :
       {"Forget after (days)", "Unpinned clips older than this are deleted. 0 keeps them forever.",
        "Ignored applications",
        "Copies from these applications are never recorded. Names of programs or window "
        "classes, separated by commas."}) {
    bool found = false;
    for (QLabel* l : win_->Window()->findChildren<QLabel*>()) {
      found |= l->text() == QString::fromUtf8(text);
    }
    EXPECT_TRUE(found) << text;
  }

  struct Case {
    const char* age;
    const char* apps;
    std::string error;  // empty: saved
  };
  const std::vector<Case> cases = {
      {"3651", "keepass2", "Forget after (days) must be at most 3,650"},
      {"-1", "keepass2", "Forget after (days) must be at least 0"},
      {"30", "keepass2,,seahorse",
       "Ignored applications has an empty name: check for a doubled or trailing comma"},
      {" 30 ", " MyVault, keepass2 ", ""},
      {"0", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age + std::string(" / ") + c.apps);
    if (!win_->Window()->isVisible()) ShowAndSettle();
    const std::string ageBefore = Stored("max_age_days");
    const std::string appsBefore = Stored("ignored_apps");
    Type(age, QString::fromUtf8(c.age));
    Type(apps, QString::fromUtf8(c.apps));
    Click("saveButton");
    if (c.error.empty()) {
      EXPECT_FALSE(win_->Window()->isVisible());
      EXPECT_EQ(Stored("max_age_days"), QString::fromUtf8(c.age).trimmed().toStdString());
      EXPECT_EQ(Stored("ignored_apps"), QString::fromUtf8(c.apps).trimmed().toStdString());
    } else {
      EXPECT_THAT(Answer(), ::testing::Pair("Error", c.error));
      EXPECT_TRUE(win_->Window()->isVisible());
      EXPECT_EQ(Stored("max_age_days"), ageBefore);
      EXPECT_EQ(Stored("ignored_apps"), appsBefore);
    }
  }
}

TEST_F(SettingsWindowTest, SaveWritesEverythingAndOnlyAChangedShortcutIsRegistered) {
  Make();
  ShowAndSettle();
  Type(MaxHistory(), " +0300 ");
  Type(PollInterval(), "0750");
  W<QCheckBox>("vimNavigation")->setChecked(true);
  Click("saveButton");
  EXPECT_FALSE(win_->Window()->isVisible());
  EXPECT_TRUE(registered_.empty()) << "an unchanged shortcut is not registered again";
  // Numbers are stored as numbers, not as typed.
  EXPECT_EQ(Stored("max_history"), "300");
  EXPECT_EQ(Stored("poll_interval_ms"), "750");
  EXPECT_EQ(Stored("vim_navigation"), "true");
  EXPECT_EQ(Stored("auto_paste"), "false");
  EXPECT_EQ(Stored("popup_mouse_tracking"), "true");

  ShowAndSettle();
  Type(Shortcut(), "Alt+Shift+F5");
  Click("saveButton");
  EXPECT_FALSE(win_->Window()->isVisible());
  ASSERT_EQ(registered_.size(), 1u);
  EXPECT_EQ(registered_[0].Raw, "alt+shift+f5");
  EXPECT_THAT(registered_[0].Mods, ElementsAre(8u, 1u));
  EXPECT_EQ(registered_[0].Key, 0xffc2u);
  EXPECT_EQ(Stored("hotkey"), "alt+shift+f5");
}

// The settings validation is the grab's own parser: a text it cannot grab is refused before
// anything is stored or registered.
TEST_F(SettingsWindowTest, AShortcutTheGrabDoesNotKnowIsRefusedAndNothingStored) {
  Make();
  ShowAndSettle();
  const struct {
    const char* text;
    const char* says;  // what the message tells of the fault
  } cases[] = {
      {"ctrl+shift+?", "Unknown key \"?\""},
      {"ctrl+ctrl+v", "modifier \"ctrl\" twice"},
      {"ctrl+enter", "Unknown key \"enter\""},
  };
  for (const auto& [text, says] : cases) {
    SCOPED_TRACE(text);
    Type(Shortcut(), QString::fromLatin1(text));
    EXPECT_TRUE(Warning()->isVisible()) << "the live check flags it";
    Type(MaxHistory(), "300");
    Click("saveButton");
    const auto [title, message] = Answer();
    EXPECT_EQ(title, "Error");
    EXPECT_THAT(message, ::testing::HasSubstr(says));
    EXPECT_TRUE(win_->Window()->isVisible());
    EXPECT_EQ(Stored("hotkey"), "ctrl+shift+v");
    EXPECT_EQ(Stored("max_history"), "5000");
    EXPECT_TRUE(registered_.empty());
  }
  // Keys the grab knows beyond letters and F-keys are taken.
  Type(Shortcut(), "Ctrl+Alt+Insert");
  Click("saveButton");
  EXPECT_EQ(Dialog(), nullptr);
  ASSERT_EQ(registered_.size(), 1u);
  EXPECT_EQ(registered_[0].Key, 0xff63u);
  EXPECT_EQ(Stored("hotkey"), "ctrl+alt+insert");
}

// Save registers first and stores only what was registered: a refused shortcut leaves every
// setting as it was, and the window open with the reason.
TEST_F(SettingsWindowTest, ARefusedRegistrationStoresNothingAndTheWindowStays) {
  registerError_ = "hotkeys: register \"ctrl+alt+h\": grab refused";
  Make();
  ShowAndSettle();
  Type(Shortcut(), "ctrl+alt+h");
  Type(MaxHistory(), "300");
  Click("saveButton");
  EXPECT_THAT(Answer(), ::testing::Pair("Error",
                                        "hotkey \"ctrl+alt+h\" could not be registered: hotkeys: "
                                        "register \"ctrl+alt+h\": grab refused\nNothing was "
                                        "saved."));
  EXPECT_TRUE(win_->Window()->isVisible());
  EXPECT_EQ(registered_.size(), 1u);
  EXPECT_EQ(Stored("hotkey"), "ctrl+shift+v");
  EXPECT_EQ(Stored("max_history"), "5000");
}

// After a fallback at start the window shows the shortcut in force and why, not the stored
// one; saving it as it is registers nothing, and asking for the stored one again tries it.
TEST_F(SettingsWindowTest, ShowsTheShortcutInForceAfterAFallback) {
  ASSERT_THAT(store_->Set(base::Context::Background(), "hotkey", "ctrl+alt+h"), IsOk());
  shortcutState_ = [] {
    return ShortcutState{"ctrl+shift+v",
                         "Shortcut Ctrl+Alt+H is taken by another program: using Ctrl+Shift+V"};
  };
  Make();
  ShowAndSettle();
  EXPECT_EQ(Shortcut()->text(), QStringLiteral("ctrl+shift+v"));
  EXPECT_TRUE(Warning()->isVisible());
  EXPECT_EQ(Warning()->text().toStdString(),
            "⚠ Shortcut Ctrl+Alt+H is taken by another program: using Ctrl+Shift+V");
  Click("saveButton");
  EXPECT_FALSE(win_->Window()->isVisible());
  EXPECT_TRUE(registered_.empty());
  EXPECT_EQ(Stored("hotkey"), "ctrl+shift+v");

  ShowAndSettle();
  Type(Shortcut(), "ctrl+alt+h");
  Click("saveButton");
  ASSERT_EQ(registered_.size(), 1u);
  EXPECT_EQ(registered_[0].Raw, "ctrl+alt+h");
  EXPECT_EQ(Stored("hotkey"), "ctrl+alt+h");
}

// Grabbing a new shortcut waits for the X server. While the registrar has not answered, the GUI
// thread runs on (a zero-timer posted meanwhile fires), the window stays up and a second Save
// starts nothing; then the answer lands as it would have at once. A Show that arrives meanwhile
// comes after the save, as it did when the grab held the GUI thread: the window ends up shown.
TEST_F(SettingsWindowTest, TheWindowStaysResponsiveWhileTheShortcutIsGrabbed) {
  struct Case {
    const char* shortcut;
    std::optional<std::string> refusal;  // what the registrar answers; none: granted
    bool showMeanwhile;
  };
  const Case cases[] = {
      {"ctrl+alt+h", std::nullopt, false},
      {"ctrl+alt+j", "hotkeys: register \"ctrl+alt+j\": grab refused", false},
      {"ctrl+alt+k", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortcut);
    registrarGate_ = std::make_shared<vellumix::testing::Gate>();
    registerError_ = c.refusal;
    Make();
    const int answered = registrarAnswers_.load();
    const std::string before = Stored("hotkey");
    ShowAndSettle();
    Type(Shortcut(), QString::fromLatin1(c.shortcut));
    QTest::mouseClick(W<QPushButton>("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(::vellumix::testing::WaitUntil([&] { return registrarGate_->Waiting() == 1; }))
        << "the registrar was never asked";

    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_TRUE(processUntil([&] { return fired; })) << "the GUI thread is held";
    QTest::mouseClick(W<QPushButton>("saveButton"), Qt::LeftButton);
    if (c.showMeanwhile) win_->Show();
    EXPECT_EQ(registrarAnswers_.load(), answered) << "the registrar answered before it was let";
    EXPECT_EQ(win_->ActionsRunning(), 1) << "the second Save or the Show started a read or write";
    EXPECT_TRUE(win_->Window()->isVisible());
    EXPECT_EQ(Dialog(), nullptr);

    registrarGate_->Open();
    Settle();
    ASSERT_EQ(registered_.size(), 1u);
    EXPECT_EQ(registered_[0].Raw, c.shortcut);
    EXPECT_EQ(Stored("hotkey"), c.refusal ? before : c.shortcut);
    if (c.refusal) {
      EXPECT_THAT(Answer(), ::testing::Pair("Error", "hotkey \"" + std::string(c.shortcut) +
                                                         "\" could not be registered: " +
                                                         *c.refusal + "\nNothing was saved."));
    } else {
      EXPECT_EQ(Dialog(), nullptr);
    }
    // A refusal keeps the window open to choose another.
    EXPECT_EQ(win_->Window()->isVisible(), c.showMeanwhile || c.refusal.has_value());
    if (c.showMeanwhile) {
      EXPECT_EQ(Shortcut()->text(), QString::fromLatin1(c.shortcut)) << "the values just stored";
    }
    registrarGate_->Open();
    win_.reset();
    registered_.clear();
  }
}

TEST_F(SettingsWindowTest, WithoutTheCallbackAChangedShortcutIsOnlyStored) {
  Make("", /*withCallback=*/false);
  ShowAndSettle();
  Type(Shortcut(), "ctrl+shift+home");
  Click("saveButton");
  EXPECT_EQ(Dialog(), nullptr);
  EXPECT_FALSE(win_->Window()->isVisible());
  EXPECT_EQ(Stored("hotkey"), "ctrl+shift+home");
}

TEST_F(SettingsWindowTest, SavingATemeSwitchesItAtOnce) {
  Make();
  ShowAndSettle();
  Theme()->setCurrentText(QStringLiteral("light"));
  Click("saveButton");
  EXPECT_EQ(CurrentTheme(), "light");
  EXPECT_THAT(themeChanges_, ElementsAre("light"));
  EXPECT_EQ(Stored("theme"), "light");
}

// The window answers the keys of a dialog: Enter saves (or presses the focused button), Escape
// cancels, wherever the focus is in the form.
TEST_F(SettingsWindowTest, EnterSavesAndEscapeCancels) {
  struct Case {
    const char* name;
    const char* focus;  // object name of the widget holding the focus
    Qt::Key key;
    const char* typed;   // into the max history entry before the key
    const char* stored;  // max_history afterwards
  };
  const Case cases[] = {
      {"Enter in an entry saves", "maxHistoryEntry", Qt::Key_Return, "300", "300"},
      {"keypad Enter in an entry saves", "pollIntervalEntry", Qt::Key_Enter, "400", "400"},
      {"Enter on a check box saves", "vimNavigation", Qt::Key_Return, "500", "500"},
      {"Escape in an entry cancels", "maxHistoryEntry", Qt::Key_Escape, "42", "500"},
      {"Escape on a check box cancels", "autoPaste", Qt::Key_Escape, "43", "500"},
      {"Enter on Cancel cancels", "cancelButton", Qt::Key_Return, "44", "500"},
  };
  Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowAndSettle();
    Type(MaxHistory(), QString::fromLatin1(c.typed));
    auto* target = win_->Window()->findChild<QWidget*>(QString::fromLatin1(c.focus));
    ASSERT_NE(target, nullptr);
    target->setFocus();
    QTest::keyClick(target, c.key);
    EXPECT_TRUE(processUntil([&] { return !win_->Window()->isVisible(); }));
    EXPECT_EQ(Stored("max_history"), c.stored);
  }
  EXPECT_EQ(Dialog(), nullptr);
}

// Typing a shortcut shows and hides the warning at almost every key; the window keeps its size.
TEST_F(SettingsWindowTest, TypingAShortcutNeverResizesTheWindow) {
  Make();
  ShowAndSettle();
  QWidget* window = win_->Window();
  const int height = window->height();
  Shortcut()->clear();
  bool warned = false;
  for (QChar ch : QStringLiteral("ctrl+alt+h")) {
    QTest::keyClicks(Shortcut(), QString(ch));
    QApplication::processEvents();
    warned = warned || Warning()->isVisible();
    EXPECT_EQ(window->height(), height) << "after typing " << Shortcut()->text().toStdString();
  }
  EXPECT_TRUE(warned) << "the warning never showed";
  EXPECT_FALSE(Warning()->isVisible());
}

// An unchecked box stands out from the window around it, in both variants: its frame differs
// clearly from the window colour.
TEST_F(SettingsWindowTest, UncheckedBoxesShowInBothVariants) {
  Make();
  for (const char* mode : {"dark", "light"}) {
    SCOPED_TRACE(mode);
    SetCurrentTheme(mode);
    InstallTheme(NewVellumixTheme());
    ShowAndSettle();
    QApplication::processEvents();
    QCheckBox* box = W<QCheckBox>("autoPaste");
    box->setChecked(false);
    const QImage image = box->grab().toImage();
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    ASSERT_FALSE(indicator.isEmpty());
    const int ground = qGray(box->palette().color(QPalette::Window).rgb());
    int strongest = 0;
    for (int x = indicator.left(); x <= indicator.right(); ++x) {
      for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
        if (!image.rect().contains(x, y)) continue;
        strongest = std::max(strongest, std::abs(qGray(image.pixel(x, y)) - ground));
      }
    }
    EXPECT_GE(strongest, 60) << "window grey " << ground;
    win_->Hide();
  }
}

TEST_F(SettingsWindowTest, StatisticsCountKindsAndPins) {
  struct Case {
    int text, image, pinnedText, pinnedImage;
    QString want;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0, "No history yet."},
      {0, 1, 0, 0, "1 image"},
      {0, 2, 0, 0, "2 images"},
      {1, 0, 2, 0, "3 text · 2 pinned"},
      {1231, 0, 3, 1, "1,234 text, 1 image · 4 pinned"},
  };
  Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.toStdString());
    ASSERT_TRUE(db_->Exec(base::Context::Background(), "DELETE FROM clips").has_value());
    AddClips(c.text, c.image, c.pinnedText, c.pinnedImage);
    win_->Show();
    EXPECT_TRUE(processUntil([&] { return Stats()->text() == c.want; }))
        << Stats()->text().toStdString();
  }
}

TEST_F(SettingsWindowTest, ADatabaseThatCannotBeReadIsReported) {
  Make();
  ASSERT_THAT(db_->Close(), IsOk());
  win_->Show();
  ASSERT_TRUE(
      processUntil([&] { return win_->Window() != nullptr && win_->Window()->isVisible(); }));
  EXPECT_TRUE(processUntil([&] { return Stats()->text() == "Could not load statistics."; }))
      << Stats()->text().toStdString();
  // The values could not be read either: the form keeps what it showed.
  EXPECT_EQ(MaxHistory()->text(), QString());

  Click("clearHistoryButton");
  EXPECT_EQ(Answer(QMessageBox::Yes).first, "Clear all clipboard history");
  EXPECT_THAT(Answer(), ::testing::Pair("Error", "history: count pinned: sql: database is closed"));
}

TEST_F(SettingsWindowTest, ClearingKeepsPinnedClips) {
  AddClips(3, 1, 2, 1);
  Make();
  ShowAndSettle();
  EXPECT_EQ(Stats()->text(), QStringLiteral("5 text, 2 images · 3 pinned"));

  Click("clearHistoryButton");
  EXPECT_THAT(Answer(QMessageBox::No),
              ::testing::Pair("Clear all clipboard history",
                              "This permanently deletes all clips that are not pinned.\nPinned "
                              "clips are kept. This cannot be undone."));
  EXPECT_EQ(repo_->Count(base::Context::Background()).value(), 7);

  Click("clearHistoryButton");
  Answer(QMessageBox::Yes);
  EXPECT_THAT(Answer(),
              ::testing::Pair("History cleared", "All non-pinned clips have been deleted."));
  auto left = repo_->Recent(base::Context::Background(), -1);
  ASSERT_TRUE(left.has_value());
  ASSERT_EQ(left->size(), 3u);
  for (const auto& c : *left) EXPECT_TRUE(c.IsFavorite);
  EXPECT_TRUE(processUntil([&] { return Stats()->text() == "2 text, 1 image · 3 pinned"; }))
      << Stats()->text().toStdString();
}

TEST_F(SettingsWindowTest, OpenDataDirectoryStartsXdgOpen) {
  const std::string record = dir_.File("xdg-open-args");
  ASSERT_THAT(base::WriteFileAtomic(bin_ + "/xdg-open",
                                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n", 0755),
              IsOk());
  for (const std::string& dataDir : {std::string(), dir_.File("my data")}) {
    SCOPED_TRACE(dataDir);
    ::unlink(record.c_str());
    Make(dataDir);
    ShowAndSettle();
    Click("openDataDirButton");
    const std::string want = (dataDir.empty() ? home_ + "/.local/share/vellumix" : dataDir) + "\n";
    EXPECT_TRUE(processUntil([&] { return base::ReadFile(record).value_or("") == want; }))
        << base::ReadFile(record).value_or("<none>");
    EXPECT_EQ(Dialog(), nullptr);
  }
  ASSERT_EQ(::unlink((bin_ + "/xdg-open").c_str()), 0);
  Click("openDataDirButton");
  EXPECT_EQ(Answer().second,
            "could not open file manager: exec: \"xdg-open\": executable file not found in "
            "$PATH\nPath: " +
                dir_.File("my data"));
}

// Saving and clearing write to the database; while another connection holds its write lock they
// wait, off the GUI thread: the event loop runs on, the form still takes typing, and the result
// comes once the lock is released.
TEST_F(SettingsWindowTest, TheWindowStaysResponsiveWhileTheDatabaseIsLocked) {
  struct Case {
    const char* name;
    std::function<void()> start;
    std::function<bool()> done;
  };
  const Case cases[] = {
      {"save",
       [&] {
         Type(MaxHistory(), "300");
         QTest::mouseClick(W<QPushButton>("saveButton"), Qt::LeftButton);
       },
       [&] { return !win_->Window()->isVisible() && Stored("max_history") == "300"; }},
      {"clear",
       [&] {
         QTest::mouseClick(W<QPushButton>("clearHistoryButton"), Qt::LeftButton);
         EXPECT_EQ(Answer(QMessageBox::Yes).first, "Clear all clipboard history");
       },
       [&] {
         QMessageBox* box = Dialog();
         return box != nullptr && box->windowTitle() == kClearedTitle &&
                repo_->Count(base::Context::Background()).value_or(-1) == 1;
       }},
  };
  AddClips(2, 0, 1);
  Make();
  auto other = database::Database::Open(dir_.File("vellumix.db"), log_);
  ASSERT_TRUE(other.has_value()) << other.error().Message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowAndSettle();
    ASSERT_THAT((*other)->Exec(base::Context::Background(), "BEGIN IMMEDIATE"), IsOk());
    c.start();
    EXPECT_EQ(win_->ActionsRunning(), 1);

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    EXPECT_TRUE(processUntil([&] { return ticks >= 3; }));
    QTest::keyClicks(PollInterval(), "7");
    EXPECT_TRUE(PollInterval()->text().endsWith('7'));
    EXPECT_FALSE(c.done());
    EXPECT_EQ(win_->ActionsRunning(), 1);

    ASSERT_THAT((*other)->Exec(base::Context::Background(), "COMMIT"), IsOk());
    EXPECT_TRUE(processUntil([&] { return c.done(); }));
    Settle();
    if (Dialog() != nullptr) Answer();
  }
}

// The start-at-login check box acts on Save only, like every other control: opening the window,
// ticking the box and Cancel leave the login start as it was; Save brings it in line with the
// saved setting.
TEST_F(SettingsWindowTest, TheLoginCheckBoxActsOnSaveOnly) {
  const std::string file = home_ + "/.config/autostart/vellumix.desktop";
  Make();
  ShowAndSettle();
  EXPECT_FALSE(StartOnBoot()->isChecked());

  // Ticked, then cancelled: nothing written, and the next opening shows the stored state.
  QTest::mouseClick(StartOnBoot(), Qt::LeftButton);
  EXPECT_TRUE(StartOnBoot()->isChecked());
  Click("cancelButton");
  // Nothing is started that could be waited for: give a wrongly started write a moment to land.
  EXPECT_FALSE(processUntil([&] { return base::Exists(file); }, 300ms))
      << "ticking the box wrote the login entry before Save";
  ShowAndSettle();
  EXPECT_FALSE(StartOnBoot()->isChecked());
  EXPECT_FALSE(base::Exists(file));
  EXPECT_EQ(Stored("start_on_boot"), "false");

  // Ticked and saved: the setting and the login entry.
  QTest::mouseClick(StartOnBoot(), Qt::LeftButton);
  Click("saveButton");
  EXPECT_FALSE(win_->Window()->isVisible());
  EXPECT_EQ(Stored("start_on_boot"), "true");
  ASSERT_TRUE(base::Exists(file));
  EXPECT_EQ(base::ReadFile(file).value(),
            autostart::autostartFileText(autostart::ProgramPath()).value());

  // Unticked, then cancelled: the entry stays; the next opening shows the box ticked.
  ShowAndSettle();
  EXPECT_TRUE(StartOnBoot()->isChecked());
  QTest::mouseClick(StartOnBoot(), Qt::LeftButton);
  Click("cancelButton");
  EXPECT_FALSE(processUntil([&] { return !base::Exists(file); }, 300ms))
      << "unticking the box removed the login entry before Save";
  ShowAndSettle();
  EXPECT_TRUE(StartOnBoot()->isChecked());

  // Unticked and saved: the entry goes.
  QTest::mouseClick(StartOnBoot(), Qt::LeftButton);
  Click("saveButton");
  EXPECT_EQ(Stored("start_on_boot"), "false");
  EXPECT_FALSE(base::Exists(file));
  EXPECT_EQ(Dialog(), nullptr);
}

// Opening the window changes nothing on disk, even where the login start differs from the stored
// setting (the entry removed by hand); the next Save brings it back in line.
TEST_F(SettingsWindowTest, OpeningTheWindowLeavesTheLoginStartAlone) {
  ASSERT_THAT(store_->Set(base::Context::Background(), "start_on_boot", "true"), IsOk());
  const std::string file = home_ + "/.config/autostart/vellumix.desktop";
  Make();
  ShowAndSettle();
  EXPECT_TRUE(StartOnBoot()->isChecked());
  EXPECT_FALSE(processUntil([&] { return base::Exists(file); }, 300ms))
      << "opening the window wrote the login entry";
  Click("cancelButton");
  Click("saveButton");
  EXPECT_TRUE(base::Exists(file));
}

// A login start that cannot be changed is said, not only logged: the other settings are saved
// and the window hides.
TEST_F(SettingsWindowTest, ALoginStartThatCannotBeWrittenIsReported) {
  // The autostart directory's place is taken by a file.
  ASSERT_THAT(base::MkdirAll(home_ + "/.config", 0755), IsOk());
  ASSERT_THAT(base::WriteFileAtomic(home_ + "/.config/autostart", "not a directory", 0644), IsOk());
  Make();
  ShowAndSettle();
  Type(MaxHistory(), "123");
  QTest::mouseClick(StartOnBoot(), Qt::LeftButton);
  Click("saveButton");
  const auto [title, text] = Answer();
  EXPECT_EQ(title, "Error");
  EXPECT_THAT(text, ::testing::StartsWith("Vellumix could not be set to launch at login.\n"));
  EXPECT_THAT(text, ::testing::EndsWith("\nOther settings were saved."));
  EXPECT_FALSE(win_->Window()->isVisible());
  EXPECT_EQ(Stored("max_history"), "123");
  EXPECT_EQ(Stored("start_on_boot"), "true");
}

}  // namespace
}  // namespace vellumix::ui
