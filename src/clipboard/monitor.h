#pragma once
// The clipboard monitor: records every new clipboard content (text or image) by putting an Event
// on the events queue whenever it finds content whose hash differs from the last one reported.
// It stores nothing; the clipboard service owns the queue, takes the events off it and stores
// the clips.
//
// Two ways of looking, chosen once when the task starts:
//   - On X11 with XFixes (a ChangeWatch opens), the task sleeps on the X connection and looks the
//     moment the clipboard changes owner, reading it in-process. Changes that arrive during a look
//     cause exactly one more look after it, so a burst of copies ends with the last content
//     recorded. The interval only paces a safety look after a failed one.
//   - Without change events (no X server, Wayland, no XFixes, or a connection that broke), the
//     task polls with the tools once per interval (tick).
// A look whose parts may describe different contents because the owner changed while it ran is
// dropped and repeated, at most once in a row, so an owner that keeps re-asserting itself cannot
// keep the clipboard from being recorded.
//
// Privacy: while paused, the monitor neither looks nor runs a tool; a copy made while paused is
// not recorded after resuming either. With change events, a copy whose owner application is on
// the ignored list is not read at all.
//
// The program's own clipboard writes are recognised by content: the service calls MarkReported
// with the hash of what it is about to write, so the look that follows finds nothing new, while
// a copy made right after the write is still recorded.
//
// THREAD-SAFETY: Start, tick, run and publish belong to the monitor's one task (tests may call
// tick directly instead of starting the loop). MarkReported, UnmarkReported, LastHash, SetPaused
// and SetIgnoredApps may be called from any task; they share the last hash under lastHashMu_,
// the ignored list under ignoredMu_, and the pause as an atomic. The task is joined by Wait
// or by the destructor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/mutex.h"
#include "base/queue.h"
#include "clipboard/reader.h"
#include "clipboard/recording_state.h"
#include "clipboard/selection_watch.h"
#include "domain/clip.h"

namespace vellumix::clipboard {

// The kind of an event. Values other than the two constants are not produced.
enum EventOp : std::intptr_t {
  EventNewClip = 0,  // the clipboard holds content that differs from the last one reported
  EventError = 1,    // reading the clipboard as text failed
};

// "new_clip", "error", or "unknown" for any other value.
std::string_view String(EventOp op);

// One message from the monitor to the service.
struct Event {
  EventOp Op = EventNewClip;
  // A new text: NewTextClip of the text and its hash. A new image: type image, the hash of the
  // image bytes, CreatedAt now (UTC), nothing else. Empty for an error.
  domain::Clip Clip;
  // The image exactly as read from the clipboard; image events only.
  std::optional<std::string> ImageBytes;
  // The read failure; error events only.
  std::optional<base::Error> Err;
};

inline constexpr std::size_t kEventsCapacity = 16;
using EventQueue = base::BoundedQueue<Event>;

// The monitor's replaceable collaborators besides the Reader (which serves ReadText only).
struct MonitorOptions {
  // Lists the clipboard's targets (images, password manager secrets).
  std::function<ClipboardTargets()> probe = ProbeClipboard;
  // Reads the clipboard image as PNG bytes.
  std::function<base::Result<std::string>()> readImage = ReadImage;
  // Opens the change events and in-process reads when the task starts; empty means none (the
  // task polls with the tools).
  ChangeWatchOpener openWatch = DefaultWatchOpener();
  // The wall clock that stamps every new clip's CreatedAt.
  std::function<domain::Time()> now = domain::Time::Now;
  // The polling task's wait for its next tick, as base::SleepFor: true when the whole time
  // passed, false when `ctx` ended first. Tests replace it to see when and how long it waits.
  std::function<bool(const base::Context& ctx, base::Clock::duration d)> sleepFor = base::SleepFor;
  // Told of a copy that a look found too large to read (once per look); may be empty.
  std::function<void(const SkippedCopy& copy)> skipped;
};

class Monitor {
 public:
  // Use NewMonitor.
  Monitor(std::shared_ptr<Reader> reader, EventQueue* events, std::chrono::nanoseconds interval,
          std::shared_ptr<base::Logger> log, MonitorOptions options);
  // Joins the poll task; the caller must have ended the context given to Start.
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Starts the monitor's task and returns at once. With change events the first look comes at
  // once; when polling, the first tick comes one interval later. The task ends when `ctx` ends.
  // Only the first call does anything.
  void Start(const base::Context& ctx);

  // Waits until the poll task has ended (after the context given to Start has ended). Returns at
  // once when the loop was never started. Afterwards the monitor publishes nothing more.
  void Wait();

  // The hash of the content last reported; empty before the first report.
  std::string LastHash() const;

  // True while the task waits on change events and the reader owns the clipboard through a window
  // of its own: the program's writes are then recognised by that window, and need no MarkReported.
  bool RecognisesOwnWrites();

  // Records `hash` as reported without publishing anything and returns the hash it replaced.
  // The service calls it with the hash of what it is about to write to the clipboard, before the
  // owner changes, so that the look that follows the write finds nothing new.
  std::string MarkReported(std::string hash);

  // Undoes MarkReported(hash) after a write that failed: puts `previous` back, unless a look has
  // reported something else meanwhile.
  void UnmarkReported(const std::string& hash, std::string previous);

  // One look with the tools (the body of every tick of the poll loop).
  void tick(const base::Context& ctx);

  // Stops (true) or restarts (false) recording. Returns whether the state changed.
  bool SetPaused(bool paused);
  bool Paused() const { return paused_.load(); }

  // The application names whose copies are not recorded, as domain::ParseIgnoredApps gives them.
  void SetIgnoredApps(std::vector<std::string> names);

  // The name by which `app` is on the ignored list (its process name, WM_CLASS instance or
  // class, in that order), or empty when it is not.
  std::string IgnoredName(const OwnerApplication& app) const;

 private:
  void run(const base::Context& ctx);
  // The event-driven loop; returns when `ctx` ends or the connection broke (watch_ reset).
  void runEvents(const base::Context& ctx);
  // The poll loop with the tools.
  void runPoll(const base::Context& ctx);
  // One look with the tools.
  Look lookWithTools();
  // One look after a change event: none while paused or for an ignored owner.
  bool lookAfterChange(const base::Context& ctx);
  // Publishes what a look found; false when it failed (so a safety look follows).
  bool record(const base::Context& ctx, Look look);
  void publish(const base::Context& ctx, Event event);
  void setLastHash(std::string hash);
  void openWatch();
  // Logs a failed look: WARN, but DEBUG for repeated failures of the same ownership.
  void logFailure(const Look& look, std::string_view message);

  const std::shared_ptr<Reader> reader_;
  EventQueue* const events_;
  const std::shared_ptr<base::Logger> log_;
  const std::chrono::nanoseconds interval_;
  const MonitorOptions options_;

  mutable base::Mutex lastHashMu_;
  std::string lastHash_ GUARDED_BY(lastHashMu_);

  // Owned by the monitor's task: the change events (opened when the task starts), whether the
  // previous look was dropped, and the ownership whose failure was last warned about.
  std::unique_ptr<ChangeWatch> watch_;
  bool discardedLast_ = false;
  std::string warnedFailure_;  // the failure last warned about; empty after a look that worked

  std::atomic<bool> paused_{false};
  // The task is in its event loop (set and cleared by the task).
  std::atomic<bool> watching_{false};
  // Set on resuming: the poll loop's next look takes what the clipboard holds as reported.
  std::atomic<bool> resumed_{false};
  mutable base::Mutex ignoredMu_;
  std::vector<std::string> ignored_ GUARDED_BY(ignoredMu_);

  std::atomic<bool> started_{false};
  std::jthread task_;
};

// A monitor over `events` (not checked, nor is the reader). Stops the program with
// "clipboard: monitor interval must be positive" or "clipboard: monitor requires a non-nil
// logger": both are programming errors.
std::shared_ptr<Monitor> NewMonitor(std::shared_ptr<Reader> reader, EventQueue* events,
                                    std::chrono::nanoseconds interval,
                                    std::shared_ptr<base::Logger> log, MonitorOptions options = {});

}  // namespace vellumix::clipboard
