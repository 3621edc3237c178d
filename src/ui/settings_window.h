#pragma once
// SettingsWindow: the window in which the user edits the user-facing settings, sees what
// the history holds, clears the unpinned history and opens the data directory.
//
// Built on the first Show and reused for the life of the process; closing it from the window
// manager hides it as Cancel does. Every Show reloads the values from the settings store
// (overwriting unsaved edits), refreshes the statistics and centres the window.
//
// The window reads and writes settings only through the settings store, counts the history
// through the repository and clears it through the actions service (actions/service.h: the same
// clear as the control socket's and the command line's, with its image sweep, purge and change
// notice), opens the data directory through tools::OpenWithDefaultApp,
// changes the global shortcut only through the callback it is given, and applies the theme
// through SetCurrentTheme and the theme-changed callback. Every control acts on Save only: the
// start-at-login check box too, whose saved state autostart::Reconcile then brings about.
//
// The GUI thread never waits for any of them: reading the values, saving, changing the shortcut,
// the statistics, clearing, xdg-open and start at login run on the window's tasks and post their
// results back. While the values of a Show are being read, and while a save runs (the shortcut
// change included), Save does nothing; a Show that arrives during a save runs once it has ended.
//
// Ownership: borrows the settings store, the hotkey manager, the repository and the clipboard
// service, which must outlive it; owns its widgets and its background tasks (the destructor
// waits for them, each bounded by its deadline).
//
// THREAD-SAFETY: Show may be called from any thread; everything else belongs to the GUI thread.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"
#include "base/task_group.h"
#include "platform/hotkeys/manager.h"
#include "ui/gui_task.h"
#include "ui/settings_text.h"

class QApplication;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QWidget;

namespace vellumix::actions {
class Service;
}
namespace vellumix::clipboard {
class Service;
}
namespace vellumix::history {
class Repository;
}
namespace vellumix::settings {
class Service;
}

namespace vellumix::ui {

// Texts of the window that tests and other code refer to.
inline constexpr char kSettingsTitle[] = "Settings";
inline constexpr char kClearTitle[] = "Clear all clipboard history";
inline constexpr char kClearMessage[] =
    "This permanently deletes all clips that are not pinned.\nPinned clips are kept. This cannot "
    "be undone.";
inline constexpr char kClearedTitle[] = "History cleared";
inline constexpr char kClearedMessage[] = "All non-pinned clips have been deleted.";
inline constexpr char kStatsFailed[] = "Could not load statistics.";
// The first line of the message when the saved start-at-login state could not be brought about.
inline constexpr char kLoginStartEnableFailed[] = "Vellumix could not be set to launch at login.";
inline constexpr char kLoginStartDisableFailed[] =
    "Vellumix could not be stopped from launching at login.";
// How many of the newest clips the statistics count.
inline constexpr std::int64_t kStatsLimit = 100000;

// Unregisters the old popup shortcut and registers `shortcut`; returns the registration's error.
// Called on one of the window's tasks, never on the GUI thread (a grab waits for the X server),
// one call at a time; what it uses must outlive the window.
using HotkeyChangedCallback = std::function<base::Status(const hotkeys::Shortcut& shortcut)>;

// The popup shortcut as it stands: the text registered (empty when none is), and the line that
// says why the stored one is not it (empty when it is).
struct ShortcutState {
  std::string inForce;
  std::string notice;
};

struct SettingsWindowOptions {
  // The clipboard side of a clear (the image sweep, the purge, the change notice); may be null.
  clipboard::Service* clipSvc = nullptr;
  // Default: the process-wide logger.
  std::shared_ptr<base::Logger> log;
  // The popup shortcut in force, asked on the GUI thread (must not block). When given, the
  // shortcut entry shows it rather than the stored text, and a save registers a shortcut that
  // differs from it; without it the stored text stands for the shortcut in force.
  std::function<ShortcutState()> shortcutState;
};

class SettingsWindow : public QObject {
  Q_OBJECT

 public:
  SettingsWindow(QApplication* app, settings::Service* settingsSvc,
                 hotkeys::HotkeyManager* hotkeyMgr, history::Repository* repo, std::string dataDir,
                 HotkeyChangedCallback onHotkeyChanged, SettingsWindowOptions options);
  ~SettingsWindow() override;

  // Builds the window on first use, reloads the values, shows and focuses it, then centres it.
  // Any thread; the work runs on the GUI thread (at once when called there).
  void Show();
  // Hides the window if it has been built.
  void Hide();

  // The top-level window, or null before the first Show.
  QWidget* Window() const;

  // How many reads and writes started by the window (its values, a save, a shortcut change, a
  // clear, xdg-open) have not come back to the GUI thread yet. GUI thread.
  int ActionsRunning() const;

 private:
  void showOnGui();
  void build();
  void loadValues();
  void applyValues(const std::map<std::string, std::string>& all);
  void loadStats();
  void save();
  // What follows a save that registered the shortcut and stored every value: the service, the
  // theme, hiding.
  void afterSave(const std::string& theme);
  // The end of a save: Save works again, the window hides or stays, and a Show that came
  // meanwhile runs now.
  enum class SaveEnd { Hide, StayOpen };
  void endSave(SaveEnd end);
  void confirmClear();
  void clearHistory();
  void openDataDir();
  void liveCheck(const QString& text);
  // The widget that edits `key`, or null.
  QWidget* fieldOf(std::string_view key) const;
  // Logs and shows that the saved start-at-login state could not be brought about.
  void reportLoginStartFailure(bool startAtLogin, const base::Error& error);
  void centre();
  void applyEmphasis();
  void showError(const std::string& text, QWidget* parent);
  void showInfo(const QString& title, const QString& text);

  QApplication* app_;
  std::unique_ptr<QWidget> win_;
  settings::Service* settingsSvc_;
  hotkeys::HotkeyManager* hotkeyMgr_;
  history::Repository* repo_;
  std::string dataDir_;
  HotkeyChangedCallback onHotkeyChanged_;
  bool built_ = false;

  clipboard::Service* clipSvc_;
  std::shared_ptr<base::Logger> log_;
  // Clears the history as every other caller does; null without a repository.
  std::unique_ptr<actions::Service> clipActions_;
  std::function<ShortcutState()> shortcutState_;
  // GUI thread only: the shortcut state when the values were last loaded.
  ShortcutState shown_;

  // Widgets, owned by win_.
  QLineEdit* shortcut_ = nullptr;
  QLabel* shortcutWarning_ = nullptr;
  QStackedLayout* shortcutHints_ = nullptr;  // the format help, or the warning in its place
  QLineEdit* maxHistory_ = nullptr;
  QLineEdit* maxAgeDays_ = nullptr;
  QLineEdit* ignoredApps_ = nullptr;
  QComboBox* theme_ = nullptr;
  QCheckBox* startOnBoot_ = nullptr;
  QCheckBox* autoPaste_ = nullptr;
  QCheckBox* mouseTracking_ = nullptr;
  QCheckBox* vimNavigation_ = nullptr;
  QLineEdit* pollInterval_ = nullptr;
  QPointer<QLabel> stats_;
  QPushButton* save_ = nullptr;

  // GUI thread only.
  std::uint64_t loadGeneration_ = 0;  // the newest Show's read of the values
  bool loading_ = false;              // that read has not been applied yet
  bool saving_ = false;               // from Save until the values and the shortcut change are done
  bool showAfterSave_ = false;        // a Show arrived during that save
  // The reads and writes, run on tasks_ (declared below; only bound to here).
  GuiActions actions_{tasks_, this};

  // Declared last: destroyed first, so no task outlives the members it uses.
  base::TaskGroup tasks_;
};

std::unique_ptr<SettingsWindow> NewSettingsWindow(QApplication* app, settings::Service* settingsSvc,
                                                  hotkeys::HotkeyManager* hotkeyMgr,
                                                  history::Repository* repo, std::string dataDir,
                                                  HotkeyChangedCallback onHotkeyChanged,
                                                  SettingsWindowOptions options = {});

}  // namespace vellumix::ui
