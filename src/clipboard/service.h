#pragma once
// Service: the one object through which the rest of the program deals with the clipboard.
//
// Capture: Start runs the monitor (monitor.h) and a consumer task that takes its events off the
// events queue one at a time and stores each new content as a clip: a row through the repository
// and, for an image, its PNG files through the image storage. After each event the history is
// pruned to max_history, and subscribers are told that the history may have changed.
//
// Image files follow their rows: a sweep on the consumer task removes every file of the images
// directory whose clip id has no row any more (and ".img-*.tmp" leftovers of an interrupted
// write), once at Start, after a prune that deleted clips, and whenever SweepImages asks for it.
//
// Recording state: the service keeps a RecordingState (recording_state.h). SetPaused turns its
// Paused reason on and off; a copy that cannot be stored because the disk is full, or because
// the database or the image files cannot be written or the database is damaged, turns on that
// fault, and the next copy stored turns the runtime faults off again (every copy is still tried).
// A copy too large to keep is remembered as skipped until the next copy is stored.
//
// Privacy: SetPaused stops and restarts recording (restores still work). The ignored
// applications (setting ignored_apps) are read at Start and again after ReloadSettings. Clips
// older than max_age_days are deleted on the consumer task at Start, then every hour. After
// deletions (a prune, an expiry, or ForgetDeleted from the popup, the settings window or a
// command) the consumer purges what is left of the deleted texts in the database files
// (Repository::PurgeDeleted), once per burst: a second after the last deletion, and at most
// three seconds after the first.
//
// Restore: RestoreClip puts a stored clip back on the clipboard. The monitor is told the hash of
// what is written before the write, so the write is not taken for a new copy while a copy made
// right after it still is.
//
// Lifecycle: constructed -> running (Start) -> stopped (Stop). There is no restart. The owner
// first ends the context given to Start, then calls Stop (the destructor stops too).
//
// THREAD-SAFETY: every public member may be called from any thread. Storing happens on the
// consumer task only, so clips are stored strictly one after the other.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/mutex.h"
#include "base/queue.h"
#include "clipboard/monitor.h"
#include "clipboard/reader.h"
#include "clipboard/recording_state.h"
#include "domain/clip.h"

namespace vellumix::history {
class Repository;
}
namespace vellumix::images {
class Storage;
}
namespace vellumix::settings {
class Service;
}

namespace vellumix::clipboard {

// A change notification carries no data: it only says that the history may have changed.
struct Notification {};
using NotificationQueue = base::BoundedQueue<Notification>;

// The receiving end of one subscriber's notification queue. It holds at most one pending
// notification: several changes before the subscriber looks coalesce into one. Copyable; copies
// share the queue.
class Subscription {
 public:
  explicit Subscription(std::shared_ptr<NotificationQueue> queue) : queue_(std::move(queue)) {}

  // Waits for a notification; false when `ctx` ended first.
  bool Wait(const base::Context& ctx) { return queue_->Pop(ctx).has_value(); }
  // Takes a pending notification without waiting; false when none is pending.
  bool TryReceive() { return queue_->TryPop().has_value(); }

 private:
  std::shared_ptr<NotificationQueue> queue_;
};

// Replaceable parts of the service, for tests: the monitor's probe, image reader and
// change-event gate. The reader is given to NewService directly.
struct ServiceOptions {
  MonitorOptions monitor;
};

class Service {
 public:
  // Use NewService.
  Service(std::shared_ptr<Reader> reader, history::Repository* repo, images::Storage* images,
          settings::Service* settings, std::shared_ptr<base::Logger> log, ServiceOptions options);
  // Stops the service if it still runs.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Reads poll_interval_ms (under `ctx`), logs INFO "clipboard service starting", and starts the
  // monitor and the consumer with a context derived from `ctx`. Returns at once. Only the first
  // call does anything, and none after Stop.
  void Start(const base::Context& ctx);

  // Cancels the running context, waits for the consumer and the monitor's task to end, closes
  // the events queue, stops the reader (which kills the process serving a restored image) and
  // logs INFO "clipboard service stopped". Only the first call does anything; without Start it
  // does the same minus the waiting.
  void Stop();

  // A new notification queue with room for one notification, filled by a change listener (see
  // OnHistoryChanged). Subscriptions last as long as the service; their queues are never closed.
  Subscription Subscribe();

  // Calls `fn` after every change of the history, on the thread that made it (the consumer task,
  // or the caller of RestoreClip or AnnounceHistoryChanged), for as long as the service lives.
  // `fn` must not block: it posts (to the GUI thread, to a task) and returns.
  void OnHistoryChanged(std::function<void()> fn);

  // Puts a stored clip back on the clipboard (text through the reader's WriteText, image by
  // loading its PNG file and WriteImage). The written content counts as already reported, unless
  // the write fails. After a successful write a stored clip (ID > 0) takes the current time, so
  // it lists first among the unpinned ones, and subscribers are notified; no row is ever added.
  // That move runs under the service's own context with a few seconds of its own, whatever the
  // write left of `ctx`; failing, it costs only the order (WARN "failed to move restored clip to
  // the top").
  // A failed write or image load is logged at WARN "restore failed" (id, hash, error).
  // Errors: "clipboard: restore: unknown clip type "<type>"",
  // "clipboard: restore: text clip has empty content",
  // "clipboard: restore: image clip has empty image_path", "clipboard: load image "<path>":
  // <cause>", "clipboard: write text: <cause>" (the reader's error carries the same prefix again),
  // "clipboard: write image: <cause>".
  base::Status RestoreClip(const base::Context& ctx, const domain::Clip& clip);

  // True only when the auto_paste setting reads exactly "true"; false when it cannot be read.
  bool IsAutoPasteEnabled(const base::Context& ctx);

  // Asks the consumer task to sweep the images directory (see above) and returns at once. The
  // popup calls it after deleting a clip, the settings window after clearing the history.
  // Requests made while a sweep is pending coalesce; ignored when the service is not running.
  void SweepImages();

  // Stops (true) or restarts (false) recording: while paused, no copy is looked at or stored. May
  // be called before Start (the monitor starts in that state). Returns whether the state changed.
  // The recording state's Paused reason follows. Does not store the setting: the caller does.
  bool SetPaused(bool paused);
  bool Paused() const { return paused_.load(); }

  // Whether copies are recorded and why not (see above). The assembly adds the reasons found at
  // start and the listeners that show the state.
  RecordingState& Recording() { return recording_; }

  // Asks the consumer task to read ignored_apps and max_age_days again (after the settings window
  // saved them) and to expire clips by the new age; returns at once.
  void ReloadSettings();

  // Tells the service that clips were deleted by other hands, so that the consumer purges their
  // texts from the database files soon (see above). Returns at once.
  void ForgetDeleted();

  // Tells the subscribers that the history changed by other hands than the capture (a command
  // from the command line), so that the popup and the tray catch up.
  void AnnounceHistoryChanged() { notifySubscribers(); }

  // The running monitor, or null before Start.
  std::shared_ptr<Monitor> monitor() const;

 private:
  void consume(const base::Context& ctx);
  // Stores the event's clip, which it takes out of the event (a big text is not copied).
  // Stores a new clip (and lets go of the memory around it) or logs an error event.
  void handleEvent(const base::Context& ctx, std::optional<Event>& event);
  void persistClip(const base::Context& ctx, Event& event);
  void persistTextClip(const base::Context& ctx, const domain::Clip& clip);
  void persistImageClip(const base::Context& ctx, const std::string& bytes,
                        const domain::Clip& clip);
  void notifySubscribers();
  // A copy was stored: the runtime faults and the skipped copy are over.
  void noteStored();
  // Storing a copy failed with `err`: a fault it stands for is turned on.
  void noteStoreFailure(const base::Error& err);
  base::Status restoreText(const base::Context& ctx, const domain::Clip& clip);
  base::Status restoreImage(const base::Context& ctx, const domain::Clip& clip);
  // Runs `write` with `content` marked as reported by the monitor (unmarked if it fails).
  base::Status writeOwn(std::string_view content, const std::function<base::Status()>& write);
  void sweepImages(const base::Context& ctx);
  // Reads ignored_apps into the monitor (or for the monitor still to start).
  void loadIgnoredApps(const base::Context& ctx);
  // Deletes the clips older than max_age_days (read now) and sweeps their images.
  void expireOldClips(const base::Context& ctx);
  // Schedules a purge.
  void schedulePurgeLocked() REQUIRES(mu_);

  const std::shared_ptr<Reader> reader_;
  history::Repository* const repo_;
  images::Storage* const images_;
  settings::Service* const settings_;
  const std::shared_ptr<base::Logger> log_;
  const ServiceOptions options_;
  EventQueue events_{kEventsCapacity};

  base::Mutex subscribersMu_;
  std::vector<std::shared_ptr<const std::function<void()>>> changeListeners_
      GUARDED_BY(subscribersMu_);

  // Lifecycle: guarded by mu_.
  mutable base::Mutex mu_;
  bool started_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;
  std::shared_ptr<Monitor> monitor_ GUARDED_BY(mu_);
  base::CancelFunc runCancel_ GUARDED_BY(mu_);
  // The context the service runs under (set by Start): a restore's move to the top runs under it.
  std::optional<base::Context> runCtx_ GUARDED_BY(mu_);
  std::jthread consumer_ GUARDED_BY(mu_);
  // Wakes the consumer's wait for an event when a sweep is requested.
  base::CancelFunc wakeConsumer_ GUARDED_BY(mu_);
  bool sweepRequested_ GUARDED_BY(mu_) = false;
  bool reloadRequested_ GUARDED_BY(mu_) = false;
  // When the pending purge runs, and when the first request of its burst came.
  std::optional<base::Clock::time_point> purgeAt_ GUARDED_BY(mu_);
  base::Clock::time_point purgeFirstAsked_ GUARDED_BY(mu_);
  std::vector<std::string> ignoredApps_ GUARDED_BY(mu_);  // for a monitor not yet started
  std::atomic<bool> paused_{false};
  RecordingState recording_;

  // The newest creation time given to a stored clip in this run; touched by the consumer only.
  domain::Time newestStamp_;
};

// The service over its collaborators, which must outlive it. Stops the program (a programming
// error) with the first that applies of "clipboard: service requires a non-nil repository",
// "... non-nil images storage", "... non-nil settings service", "... non-nil logger",
// "... non-nil reader".
std::unique_ptr<Service> NewService(std::shared_ptr<Reader> reader, history::Repository* repo,
                                    images::Storage* images, settings::Service* settings,
                                    std::shared_ptr<base::Logger> log, ServiceOptions options = {});

}  // namespace vellumix::clipboard
