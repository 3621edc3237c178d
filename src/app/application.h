#pragma once
// The hand-over from the entry point to the application assembly, and the assembly itself.
//
// THREAD-SAFETY: an Application is made and run on the main thread, which it owns until the
// process ends; its tasks and the tray's task call back into it only through quit() and
// setRecordingPaused(), which take care of their own locking.

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "control/cli.h"

namespace vellumix::app {

// What the entry point has prepared by the time it hands over.
struct StartupState {
  base::Clock::time_point startTime;     // monotonic reading taken first thing in main
  Options options;                       // the parsed switches (--popup and --debug matter here)
  std::shared_ptr<base::Logger> logger;  // the process-wide logger, also the default
  std::string dataDir;                   // existing data directory
  std::string socketPath;                // <dataDir>/vellumix-<display>.sock
  std::string databasePath;              // <dataDir>/vellumix.db
};

// The running program: the stores, the GUI, the tray, the control socket and the background
// tasks, built and ended in named phases.
//
//   open      one instance per user, the display, the database, the image store
//   build     the GUI application, the theme, the windows and the tray
//   start     the control socket, clipboard capture, the tray's count, the popup shortcut
//   run       the GUI event loop, until the tray's Quit or SIGINT/SIGTERM ends it
//   shut down one teardown for both ends: the shortcut is released first (its callbacks point at
//             the popup), then every task is joined, then the windows are destroyed
//
// The tray's Quit additionally runs the quit sequence before the event loop ends: capture
// stops, the database is closed and the socket file removed, with their log lines. A signal
// skips that sequence; the database is then closed by its destructor.
class Application {
 public:
  explicit Application(const StartupState& state);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs every phase and returns the process exit status: 0 after a normal end or a forwarded
  // --popup, 1 on a start-up failure. Called once.
  int Run();

 private:
  enum class Opened { Instance, Forwarded, Failed };

  Opened open();
  // After the database failed to open with `error`: asks the user (when someone can see a
  // dialog) whether to start with a new history, and moves the damaged file aside if so. True
  // when the database is to be opened again.
  bool offerNewHistory(const base::Error& error);
  // Tells the user, once at start, when the history cannot be written.
  void announceHistoryCondition();
  void build();
  void start();
  void run();
  void shutDown();

  // The tray's Quit, on the tray's task: the quit sequence, then the event loop ends.
  void quit();
  // Pause or resume recording: the service, the tray, the popup and the stored setting follow.
  base::Status setRecordingPaused(bool paused);
  // The tray, the popup's footer, the log and desktop notifications follow the recording state
  // from now on; the tray shows the present state at once.
  void showRecordingState();
  // Releases the popup shortcut and waits for its callbacks still running; idempotent.
  void closeHotkeys();
  void startControlSocket();
  // The popup and the tray follow the history's changes from now on; the tray gets its first
  // count.
  void startCountTasks();
  // Queues a count of the history for the tray (within `deadline`), unless one is queued already.
  void countForTray(base::Clock::duration deadline);
  // Gives memory back whenever the program has gone quiet after work.
  void startSettling();
  void registerShortcut();

  struct Parts;
  const StartupState& state_;
  std::shared_ptr<base::Logger> log_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vellumix::app
