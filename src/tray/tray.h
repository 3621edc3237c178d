#pragma once
// The system-tray icon and its menu: Open History, Settings, Pause recording (a check box, when
// its callback is given), a disabled About entry and Quit.
//
// The tray knows nothing of the rest of the application; it is handed three callbacks. Qt's
// QSystemTrayIcon lives on the GUI thread; clicks on its menu are queued to the tray's own menu
// loop, a thread that calls the callbacks one at a time (so they run off the GUI thread and may
// wait for other threads, as the quit sequence does).
//
// Lifecycle: New (GUI thread) -> Run (blocks its caller, any thread but the GUI thread) -> the
// menu loop ends after Quit is picked -> Quit() (or the application quitting) ends Run.
//
// THREAD-SAFETY: UpdateClipCount, SetPaused, SetFault, SetSkippedCopy, SetShortcutText and Quit
// may be called from any thread (what they show is applied on the GUI thread); Run from one thread
// other than the GUI thread; the Tray must be destroyed on the GUI thread after Run returned.

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/logger.h"
#include "base/mutex.h"
#include "base/queue.h"

class QAction;
class QSystemTrayIcon;
class QMenu;

namespace vellumix::tray {

struct Callbacks {
  std::function<void()> OnShowPopup;     // "Open History"
  std::function<void()> OnOpenSettings;  // "Settings"
  std::function<void()> OnQuit;          // "Quit Vellumix"
  // "Pause recording", with the state the user asked for; optional (no menu item without it).
  std::function<void(bool paused)> OnSetPaused;
};

class Tray : public QObject {
  Q_OBJECT

 public:
  // Stops the program (a programming error) when a callback is missing. `icon` is the PNG shown
  // in the tray; by default the 32x32 image of the icon set, and when empty the generated
  // fallback icon. Call on the GUI thread.
  static std::unique_ptr<Tray> New(Callbacks callbacks, std::shared_ptr<base::Logger> log,
                                   std::string version, std::optional<QByteArray> icon = {});
  ~Tray() override;

  // Shows the icon and runs the menu loop; returns once the tray service ends (Quit, or the
  // application quitting) and the menu loop has finished. Not on the GUI thread.
  void Run();

  // Ends the tray service: hides the icon, stops taking clicks and lets Run return.
  void Quit();

  // Stores `n` and shows it in the tooltip (from then on, also when the icon appears later). Any
  // thread.
  void UpdateClipCount(std::int64_t n);

  std::int64_t ClipCount() const { return clipCount_.load(); }

  // Shows whether recording is paused: the menu item's check, the icon (greyed with a pause mark
  // while paused) and the tooltip ("Vellumix — recording paused" while paused, the clip count
  // otherwise). Any thread; the menu built later starts in this state.
  void SetPaused(bool paused);
  bool Paused() const { return paused_.load(); }

  // Shows that a fault stops recording, `reason` saying which as the tooltip's end ("the disk is
  // full"): the paused icon with a warning mark and "Vellumix — not recording: <reason>". An empty
  // reason ends it. Any thread.
  void SetFault(std::string reason);

  // Shows a copy that was too large to keep on a line of its own under the tooltip's first,
  // "Last copy too large to keep: <what>" ("23 MB image"); empty removes the line. Any thread.
  void SetSkippedCopy(std::string what);

  // The popup shortcut as the Open History tooltip names it ("Ctrl+Shift+V"): "Show clipboard
  // history (<text>)", or "Show clipboard history" while it is empty. Any thread; shown at once
  // when the menu exists, and by the menu built later otherwise.
  void SetShortcutText(std::string text);

  // A line added below the icon's tooltip while not empty (the popup shortcut that could not be
  // registered). Any thread.
  void SetNotice(std::string line);

 private:
  enum class entry { OpenHistory, Settings, Pause, Resume, Quit };

  Tray(Callbacks callbacks, std::shared_ptr<base::Logger> log, std::string version,
       QByteArray icon);

  void onReady();  // GUI thread
  void onExit();
  void handleEvents();  // the menu loop's thread
  // Any thread: the icon, the pause check and the tooltip follow the state, on the GUI thread.
  void showState();
  void applyState();  // GUI thread

  Callbacks callbacks_;
  std::shared_ptr<base::Logger> log_;
  std::string version_;
  std::atomic<std::int64_t> clipCount_{0};
  std::atomic<bool> countKnown_{false};
  std::atomic<bool> paused_{false};

  QByteArray iconPNG_;
  QSystemTrayIcon* icon_ = nullptr;  // GUI thread only; child of this object
  std::unique_ptr<QMenu> menu_;      // GUI thread only
  QAction* openAction_ = nullptr;    // GUI thread only; owned by menu_
  QAction* pauseAction_ = nullptr;   // GUI thread only; owned by menu_

  base::BoundedQueue<entry> clicks_{16};
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;  // ends the tray service
  std::jthread menuLoop_;    // started by onReady, joined by Run / the destructor
  base::Mutex mu_;
  std::condition_variable cv_;
  bool ready_ GUARDED_BY(mu_) = false;  // onReady has run, or Run has stopped and it must not
  std::string shortcutText_ GUARDED_BY(mu_);
  std::string fault_ GUARDED_BY(mu_);
  std::string skipped_ GUARDED_BY(mu_);
  std::string notice_ GUARDED_BY(mu_);

  enum class look { Normal, Paused, Warning };
  std::optional<look> shownLook_;  // GUI thread only: the icon last set
};

// What the tooltip is made of.
struct TooltipState {
  std::optional<std::int64_t> count;  // unknown until the first count arrives
  bool paused = false;
  std::string fault;    // why a fault stops recording; empty when none
  std::string skipped;  // the last copy too large to keep; empty when none
  std::string notice;   // a line of its own (the popup shortcut is not the one chosen); or empty
};

// The tooltip: its first line says what matters most, a fault ("Vellumix — not recording: the
// disk is full"), else a pause ("Vellumix — recording paused"), else the count
// ("Vellumix — 3 clips stored", or "Vellumix — clipboard manager" before the first count). A
// notice adds a line of its own below it, and a skipped copy one more: "Last copy too large to
// keep: 23 MB image".
std::string composeTooltip(const TooltipState& state);

// The tooltip while recording is paused.
inline constexpr std::string_view kPausedTooltip = "Vellumix — recording paused";
// The tooltip before the first count.
inline constexpr std::string_view kReadyTooltip = "Vellumix — clipboard manager";

// The tooltip for a clip count: "Vellumix — no clips stored", "... 1 clip stored",
// "... 1,234 clips stored".
std::string buildTooltip(std::int64_t n);

// The Open History tooltip naming the popup shortcut `shortcut` (see SetShortcutText).
std::string openHistoryTooltip(const std::string& shortcut);

// The decimal digits of n with a comma before every group of three from the right.
std::string formatCount(std::int64_t n);

}  // namespace vellumix::tray
