#pragma once
// PopupWindow: the history popup. A small fixed-size window listing the most recent clips (pinned
// first), driven from the keyboard (arrows, optional J/K, Enter, Escape, and a slash-started
// search) and by the mouse (a click pastes a row; each row has a pin and a delete button; the right
// button, the Menu key or shift+F10 open a row's menu).
//
// Search: every keystroke filters the loaded clips at once; the full-text search of the whole
// history then runs on a task for the same query (the next keystroke cancels it, and a result
// that is no longer the newest is dropped), and the list becomes the loaded matches in their
// order followed by the whole-history matches not already listed, up to 200 rows.
//
// Showing records the window that had the focus (so auto-paste can give it back), places the
// popup next to the pointer or centred on the monitor under it, and reloads the list from the
// repository on a task of its own under a 3 s deadline. Choosing a clip puts it back on the
// clipboard through the clipboard service and hides the popup; with auto-paste on, a paste task
// re-activates the recorded window and sends it the paste key stroke, suspending the popup's own
// global shortcut meanwhile.
//
// The popup is made of parts with one job each, which it owns and wires together: PopupLoader
// (ui/popup_loader.h) reads the rows and the whole-history matches, PopupKeys (ui/popup_keys.h)
// is the keyboard and search mode, PopupFocus (ui/popup_focus.h) shows the window and keeps the
// focus while the window manager hands it over, PopupPaste (ui/popup_paste.h) is the paste flow
// and PopupDialogs (ui/popup_dialogs.h) the error message, the delete confirmation and the row
// menu. The popup itself keeps the window, the list and what it shows, pin and delete, and the
// listener for history changes.
//
// Ownership: the popup owns its window, its widgets, its parts and its tasks; it borrows the
// application, the clipboard service, the repository, the settings store and the hotkey manager,
// which must all outlive it. The destructor ends the listener and waits for the popup's tasks
// (each is bounded by its deadline).
//
// THREAD-SAFETY: construct, use and destroy on the GUI thread, except for Show,
// NotifyClipChanged and SetPasteHotkeyHook, which may be called from any thread. Every widget is
// touched on the GUI thread only. The GUI thread never waits for the database or a tool: loads,
// settings reads, the clip actions (paste, pin, delete) and the paste task (ui/paste/paste_task.h)
// run on the popup's tasks and post their results back.

#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/task_group.h"
#include "domain/clip.h"
#include "platform/hotkeys/manager.h"
#include "ui/clip_list.h"
#include "ui/gui_task.h"
#include "ui/placement.h"
#include "ui/popup_dialogs.h"
#include "ui/popup_focus.h"
#include "ui/popup_keys.h"
#include "ui/popup_loader.h"
#include "ui/popup_paste.h"

class QApplication;
class QLabel;
class QPoint;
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

class PopupWidget;

// The window's fixed size.
inline constexpr int kPopupWidth = 300;
inline constexpr int kPopupHeight = 400;
inline constexpr std::chrono::milliseconds kSettingDeadline{250};

inline constexpr char kHintText[] = "search:'/'  close:'esc'";
inline constexpr char kLoadingText[] = "Loading...";
inline constexpr char kEmptyHistoryText[] = "No clipboard history yet. Copy something!";

class PopupWindow : public QObject,
                    private PopupKeys::Popup,
                    private PopupLoader::Popup,
                    private PopupPaste::Popup {
  Q_OBJECT
 public:
  // Use NewPopupWindow.
  PopupWindow(QApplication* app, clipboard::Service* clipSvc, history::Repository* repo);
  ~PopupWindow() override;
  PopupWindow(const PopupWindow&) = delete;
  PopupWindow& operator=(const PopupWindow&) = delete;

  // The store read for popup_mouse_tracking and vim_navigation; may stay unset.
  void SetSettingsService(settings::Service* settings);

  // How long the focus may take to reach the popup when it shows, to reach a dialog of the popup
  // or come back from it (kFocusHandOver unless set); a test on a loaded machine gives it longer.
  // GUI thread.
  void SetFocusHandOver(std::chrono::milliseconds d);

  // The popup's global shortcut, suspended around a synthetic paste key stroke and registered
  // again with `handler` afterwards. A null manager or an empty handler clears the hook.
  // Any thread.
  void SetPasteHotkeyHook(hotkeys::HotkeyManager* manager, hotkeys::Shortcut shortcut,
                          hotkeys::Callback handler);

  // From now on until `ctx` ends, each NotifyClipChanged reloads the list (filtered by the
  // current query, as typing it filters) through a queued call on the GUI thread; a change said
  // before is acted on now. Call once.
  void StartListening(const base::Context& ctx);

  // Says that the history may have changed. Never blocks; a signal already waiting absorbs it.
  // Any thread, but not once the popup is being destroyed.
  void NotifyClipChanged();

  // Records the active window (unless it is the popup itself), then, on the GUI thread, builds
  // the window on first use, leaves search mode keeping the query, shows "Loading...", places and
  // shows the window and reloads the unfiltered recent history. Any thread: called on the GUI
  // thread, the capture (an xdotool run) and the read of popup_mouse_tracking happen on a task so
  // the GUI thread never waits for them.
  // Show calls that arrive while one is still waiting for the GUI thread are served by that one.
  void Show();

  // Hides the window if it has been built and lets go of its rows (the next show loads them). GUI
  // thread.
  void Hide() override;

  // The window (null until the first Show), for the application and for tests.
  QWidget* window() const;

  // The X window id recorded by the last Show that could capture one ("" before).
  std::string PreviousWindowID() const;

  // --- Key handling (also reached through the window's key events). GUI thread. ---

  // A key by the name the keyboard reports ("/", "J", "K", "Up", "Down", "Return", "KP_Enter",
  // "Escape", "BackSpace", "Delete", and "Menu" for the Menu key and shift+F10; others are
  // ignored).
  void handleKey(const std::string& keyName) { keys_.handleKey(keyName); }
  // A typed character (code point).
  void handleTypedRune(char32_t rune) { keys_.handleTypedRune(rune); }
  const std::string& currentQuery() const { return keys_.query(); }
  bool searchMode() const { return keys_.searchMode(); }

  // How many actions (a paste, a pin, a delete, a J or K waiting for its setting) run off the GUI
  // thread and have not been applied yet. GUI thread.
  int ActionsRunning() const;
  // How many of the popup's tasks (loads, searches, actions, the paste task and the shortcut's
  // later restore) are still running. Any thread.
  int TasksRunning() const;

 signals:
  // A load has ended and its result is on screen: the new rows, or the failure in the status.
  void LoadApplied();
  // A whole-history search for the query typed last has ended and its matches are listed after
  // the loaded ones (emitted also when it found nothing new).
  void SearchApplied();

 private:
  friend class PopupWidget;

  using RestoreMode = PopupPaste::RestoreMode;

  void build();
  // Records the active window and reads the placement setting (both off the GUI thread), then
  // posts the show.
  void captureAndPostShow(const base::Context& ctx);
  void showOnGui(Point p);
  // The settings reads run off the GUI thread, each under kSettingDeadline within `ctx`.
  bool readMouseTrackingSetting(const base::Context& ctx);
  bool readVimNavigationSetting(const base::Context& ctx);
  bool readBoolSetting(const base::Context& ctx, std::string_view key, bool fallback);
  void readVimNavigation(std::function<void(bool)> answer) override;

  void loadClips() { loader_.loadClips(); }
  void applyLoad(ClipRows rows) override;
  void applyLoadFailure(const QString& text) override;
  // Starts the full-text search of the whole history for the query (when the list follows a
  // non-blank query), cancelling the one before.
  void searchWholeHistory();
  void applyWholeSearch(ClipRows found) override;
  void filterRows();
  void refreshList();
  void releaseRows();
  void updateStatus();
  void setStatus(const QString& text);
  void updateCountLabel();

  void handleArrow(int step) override;
  void handleEnter() override;
  void exitSearchMode(bool clearQuery) override;
  void applyQuery() override;
  void updateSearchBar() override;
  void selectRow(int row);

  // The selection moved to `row` (keys, a press of the pointer): recorded, nothing pasted.
  void onClipSelected(int row);
  // A left click on a row pastes it.
  void onRowClicked(int row);
  // The row menu: Paste, Copy without pasting, Pin or Unpin, Delete…; for the row under the
  // pointer, or from the keyboard for the selected row (the first when none is).
  void openRowMenu(int row, const QPoint& globalPos);
  void openSelectedRowMenu() override;
  // Pastes the row's clip, read whole first when the row holds only its beginning.
  void pasteRow(const ClipRowData& row, RestoreMode mode = RestoreMode::kPaste);
  void pasteClip(domain::Clip clip, RestoreMode mode = RestoreMode::kPaste) {
    paste_.pasteClip(std::move(clip), mode);
  }
  std::uint64_t shows() const override { return focus_ ? focus_->Shows() : 0; }
  void toggleFavorite(std::int64_t id, int row);
  void applyFavorite(std::int64_t id, const base::Result<bool>& pinned);
  void confirmDelete(std::int64_t id, int row);
  void deleteClip(std::int64_t id, int row);
  void applyDelete(std::int64_t id, const base::Result<std::string>& imagePath);
  void showError(const QString& text) override;

  QApplication* const app_;
  clipboard::Service* const clipSvc_;
  history::Repository* const repo_;
  // Copy, pin and delete, as every other caller does them.
  const std::unique_ptr<actions::Service> clipActions_;
  settings::Service* settingsSvc_ = nullptr;

  std::atomic<bool> showPending_{false};

  // The parts (see the top of this file). Those made with the window come before it, so that
  // they go after it.
  PopupKeys keys_{*this};
  PopupLoader loader_;
  PopupPaste paste_;
  std::chrono::milliseconds focusHandOver_ = kFocusHandOver;
  std::unique_ptr<PopupFocus> focus_;
  std::unique_ptr<PopupDialogs> dialogs_;

  // GUI thread only.
  std::unique_ptr<PopupWidget> win_;
  ClipListView* clipList_ = nullptr;
  ClipListModel* model_ = nullptr;
  QLabel* searchBar_ = nullptr;
  QLabel* countLabel_ = nullptr;
  // Above the footer, shown while a fault stops recording: "Not recording: <reason>".
  QLabel* recordingLabel_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  bool built_ = false;
  ClipRows allClips_;
  ClipRows filtered_;
  // True while the list shows what the query selects (after typing, or Escape keeping the
  // filter); false after a Show, whose load lists the whole history whatever the query holds.
  bool listFollowsQuery_ = false;
  int selectedID_ = -1;
  bool refreshing_ = false;
  int thumbHeight_ = 24;
  // The clip actions and setting reads, run on tasks_ (declared below; only bound to here).
  GuiActions actions_{tasks_, this};

  // The change notices: at most one waits (posted to the GUI thread, or held until
  // StartListening), and none is acted on once the listening context has ended.
  std::mutex changeMu_;
  bool changeWaiting_ = false;              // GUARDED_BY(changeMu_)
  std::optional<base::Context> listenCtx_;  // GUARDED_BY(changeMu_)
  base::DoneRegistration listenEnd_;        // says that the listening ended
  // A change notice reaching the GUI thread: reloads a shown list. GUI thread.
  void applyClipChanged();

  // Declared last: destroyed first, so no task outlives the members it uses.
  base::TaskGroup tasks_;
};

// A new popup (window not built yet). Stops the program with "ui: PopupWindow requires a non-nil
// clipboard.Service", "... a non-nil QApplication" or "... a non-nil history.Repository" when a
// collaborator is missing.
std::unique_ptr<PopupWindow> NewPopupWindow(QApplication* app, clipboard::Service* clipSvc,
                                            history::Repository* repo);

}  // namespace vellumix::ui
