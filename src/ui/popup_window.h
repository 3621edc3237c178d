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
// Ownership: the popup owns its window, its widgets and its tasks; it borrows the application,
// the clipboard service, the repository, the settings store and the hotkey manager, which must
// all outlive it. The destructor ends the listener and waits for the popup's tasks (each is
// bounded by its deadline).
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
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/queue.h"
#include "base/task_group.h"
#include "domain/clip.h"
#include "platform/hotkeys/manager.h"
#include "ui/clip_list.h"
#include "ui/gui_task.h"
#include "ui/placement.h"

class QApplication;
class QLabel;
class QMessageBox;
class QPoint;
class QWidget;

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
class ExposeFilter;

// The window's fixed size.
inline constexpr int kPopupWidth = 300;
inline constexpr int kPopupHeight = 400;
// At most this many clips are loaded.
inline constexpr int kLoadLimit = 200;
// A loaded row holds at most this much of its clip's text (the in-memory filter matches on it).
inline constexpr std::size_t kRowTextBytes = 64 * 1024;
inline constexpr std::chrono::seconds kLoadDeadline{3};
inline constexpr std::chrono::seconds kActionDeadline{2};
inline constexpr std::chrono::milliseconds kSettingDeadline{250};
// The popup's frame is moved once it is on screen, and again this much later.
inline constexpr std::chrono::milliseconds kMoveAgainDelay{100};
// How long the focus may be nowhere before the popup counts as left for another application.
inline constexpr std::chrono::milliseconds kFocusSettle{150};
// When the popup shows, it asks for the focus; when one of its dialogs opens, the focus goes to
// it, and when it closes the popup asks for the focus back. A window manager may hand it over
// later than kFocusSettle, some first give it to a window of their own, and the focus loss of the
// popup's last hide may come only after the next show. For this long after a show and after a
// dialog opens or closes, a focus loss hides the popup only if the focus has not reached one of
// its windows by the end of it (a user who turns to another application at once sees the popup
// go that much later).
inline constexpr std::chrono::milliseconds kFocusHandOver{1000};

inline constexpr char kHintText[] = "search:'/'  close:'esc'";
inline constexpr char kLoadingText[] = "Loading...";
inline constexpr char kEmptyHistoryText[] = "No clipboard history yet. Copy something!";
// The row menu (right button, the Menu key, shift+F10).
inline constexpr char kMenuPasteText[] = "Paste";
inline constexpr char kMenuCopyText[] = "Copy without pasting";
inline constexpr char kMenuPinText[] = "Pin";
inline constexpr char kMenuUnpinText[] = "Unpin";
inline constexpr char kMenuDeleteText[] = "Delete…";
inline constexpr char kDeleteTitle[] = "Delete clip";
inline constexpr char kDeleteMessage[] =
    "Remove this item from clipboard history? This cannot be undone.";

class PopupWindow : public QObject {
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
  void SetFocusHandOver(std::chrono::milliseconds d) { focusHandOver_ = d; }

  // The popup's global shortcut, suspended around a synthetic paste key stroke and registered
  // again with `handler` afterwards. A null manager or an empty handler clears the hook.
  // Any thread.
  void SetPasteHotkeyHook(hotkeys::HotkeyManager* manager, hotkeys::Shortcut shortcut,
                          hotkeys::Callback handler);

  // Starts the listener that reloads the list (filtered by the current query, as typing it
  // filters) after each
  // NotifyClipChanged, until `ctx` ends or the popup is destroyed. Call once.
  void StartListening(const base::Context& ctx);

  // Says that the history may have changed. Never blocks; a signal already waiting absorbs it.
  // Any thread.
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
  void Hide();

  // The window (null until the first Show), for the application and for tests.
  QWidget* window() const;

  // The X window id recorded by the last Show that could capture one ("" before).
  std::string PreviousWindowID() const;

  // --- Key handling (also reached through the window's key events). GUI thread. ---

  // A key by the name the keyboard reports ("/", "J", "K", "Up", "Down", "Return", "KP_Enter",
  // "Escape", "BackSpace", "Delete", and "Menu" for the Menu key and shift+F10; others are
  // ignored).
  void handleKey(const std::string& keyName);
  // A typed character (code point).
  void handleTypedRune(char32_t rune);
  const std::string& currentQuery() const { return query_; }
  bool searchMode() const { return searchMode_; }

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
  friend class ExposeFilter;

  void build();
  // Records the active window and reads the placement setting (both off the GUI thread), then
  // posts the show.
  void captureAndPostShow(const base::Context& ctx);
  void showOnGui(Point p);
  // Shows the window with its frame's top-left corner at `p` (placement reckons with the
  // window's fixed size, so that the popup opens beside the pointer and inside the monitor).
  void showAt(Point p);
  void onExposed();
  // The settings reads run off the GUI thread, each under kSettingDeadline within `ctx`.
  bool readMouseTrackingSetting(const base::Context& ctx);
  bool readVimNavigationSetting(const base::Context& ctx);
  bool readBoolSetting(const base::Context& ctx, std::string_view key, bool fallback);

  void loadClips();
  // True (and logged) when a load's result is no longer the newest load's. GUI thread.
  bool staleLoad(std::uint64_t generation) const;
  void applyLoad(ClipRows rows);
  // Starts the full-text search of the whole history for query_ (when the list follows a
  // non-blank query), cancelling the one before.
  void searchWholeHistory();
  // Cancels the running whole-history search; a result of it that still arrives is dropped.
  void cancelWholeSearch();
  void applyWholeSearch(std::uint64_t generation, ClipRows found);
  void filterRows();
  void refreshList();
  void releaseRows();
  void updateStatus();
  void setStatus(const QString& text);
  void updateCountLabel();

  void handleArrow(int step);
  void handleEnter();
  void enterSearchMode();
  void exitSearchMode(bool clearQuery);
  void popQueryRune();
  void applyQuery();
  void updateSearchBar();
  void selectRow(int row);

  // The selection moved to `row` (keys, a press of the pointer): recorded, nothing pasted.
  void onClipSelected(int row);
  // A left click on a row pastes it.
  void onRowClicked(int row);
  // The row menu: Paste, Copy without pasting, Pin or Unpin, Delete…; for the row under the
  // pointer, or from the keyboard for the selected row (the first when none is).
  void openRowMenu(int row, const QPoint& globalPos);
  void openSelectedRowMenu();
  // kPaste restores the clip and, with auto-paste on, sends the paste key stroke; kCopyOnly only
  // restores it.
  enum class RestoreMode { kPaste, kCopyOnly };
  // Pastes the row's clip, read whole first when the row holds only its beginning.
  void pasteRow(const ClipRowData& row, RestoreMode mode = RestoreMode::kPaste);
  void pasteClip(domain::Clip clip, RestoreMode mode = RestoreMode::kPaste);
  void pasteTask(const base::Context& ctx, const domain::Clip& clip);
  void toggleFavorite(std::int64_t id, int row);
  void applyFavorite(std::int64_t id, const base::Result<bool>& pinned);
  void confirmDelete(std::int64_t id, int row);
  void deleteClip(std::int64_t id, int row);
  void applyDelete(std::int64_t id, const base::Result<std::string>& imagePath);
  void replayDeferredKeys();
  void showError(const QString& text);
  // Opens a dialog of the popup, window-modal over it; the popup takes the focus back after it.
  void openOverPopup(QMessageBox* box);
  // The application lost the focus kFocusSettle ago: hides the popup unless the focus is among its
  // own windows or still on its way to one (kFocusHandOver). Each call ends with the DEBUG line
  // "popup: focus settled" and its outcome (kept, waiting, hidden, closed, shown again).
  void focusSettled(std::uint64_t shows);
  // The focus is on its way (a show, a dialog opening or closing): see kFocusHandOver.
  void startFocusHandOver();

  QApplication* const app_;
  clipboard::Service* const clipSvc_;
  history::Repository* const repo_;
  settings::Service* settingsSvc_ = nullptr;

  // Shared with other threads: the paste hook and the window ids. GUARDED_BY(hookMu_).
  mutable std::mutex hookMu_;
  hotkeys::HotkeyManager* pasteHotkeyHotkeyMgr_ = nullptr;
  hotkeys::Shortcut pasteHotkeyShortcut_;
  hotkeys::Callback pasteHotkeyHandler_;
  std::string previousWindowID_;
  std::string ownWindowID_;  // the popup's own X window id once shown

  std::atomic<bool> showPending_{false};

  // The whole-history search of the newest query: its generation and how to cancel it.
  // GUARDED_BY(searchMu_).
  std::mutex searchMu_;
  std::uint64_t searchGeneration_ = 0;
  base::CancelFunc searchCancel_;
  base::BoundedQueue<int> clipChanged_{1};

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
  bool searchMode_ = false;
  bool suppressSlashRune_ = false;
  std::string query_;
  // True while the list shows what query_ selects (after typing, or Escape keeping the filter);
  // false after a Show, whose load lists the whole history whatever query_ holds.
  bool listFollowsQuery_ = false;
  int selectedID_ = -1;
  bool refreshing_ = false;
  int thumbHeight_ = 24;
  // Where the frame goes once the window shown last is on screen; empty when it has been moved.
  std::optional<Point> pendingMove_;
  // Counts the shows, so that a focus loss noticed before a show does not hide the popup after it.
  std::uint64_t shows_ = 0;
  // Until when the focus handed to one of its dialogs, or asked back from one, may still come.
  std::optional<std::chrono::steady_clock::time_point> focusHandOverBy_;
  std::chrono::milliseconds focusHandOver_ = kFocusHandOver;
  // While a focus loss waits for the hand-over: the show it was noticed in. The waits are
  // counted, so that the end of a wait decided earlier does nothing.
  std::optional<std::uint64_t> focusWaitingShows_;
  std::uint64_t focusWaits_ = 0;
  // The newest load; an older one that ends later is dropped.
  std::uint64_t loadGeneration_ = 0;
  // The clip actions and setting reads, run on tasks_ (declared below; only bound to here).
  GuiActions actions_{tasks_, this};
  // A paste is being read or written: further pastes are ignored until it has ended.
  bool pasting_ = false;
  // A J or K waits for the vim_navigation setting; the keys pressed meanwhile wait behind it.
  struct DeferredKey {
    std::string key;    // a key name, or
    char32_t rune = 0;  // a typed character
  };
  bool vimKeyPending_ = false;
  // The rows of this show are being loaded; the keys pressed meanwhile wait for them.
  bool loadPending_ = false;
  std::deque<DeferredKey> deferredKeys_;

  // Declared last: destroyed first, so no task outlives the members it uses.
  base::CancelFunc listenCancel_;
  std::jthread listener_;
  base::TaskGroup tasks_;
};

// A new popup (window not built yet). Stops the program with "ui: PopupWindow requires a non-nil
// clipboard.Service", "... a non-nil QApplication" or "... a non-nil history.Repository" when a
// collaborator is missing.
std::unique_ptr<PopupWindow> NewPopupWindow(QApplication* app, clipboard::Service* clipSvc,
                                            history::Repository* repo);

}  // namespace vellumix::ui
