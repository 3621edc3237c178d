#pragma once
// The clipboard monitor: a poll loop that looks at the clipboard once per interval and puts an
// Event on the events queue whenever it holds content (text or image) whose hash differs from
// the last one reported. It stores nothing; the clipboard service owns the queue, takes the
// events off it and stores the clips.
//
// In front of each look sits a gate: when an X connection with XFixes is available, a tick first
// drains the clipboard's owner-change events and runs no tool when none arrived since the last
// look that completed without error. The first tick, the tick after a failed look and the tick
// after a suppressed one always look, and without a connection every tick looks. A look during
// which the owner changed again is dropped and repeated (see changedDuringLook).
//
// The monitor's one other duty is self-write suppression: SuppressNext makes the next tick skip
// its look, so that the service's own clipboard write is not taken for a new copy.
//
// THREAD-SAFETY: Start, tick, run and publish belong to the monitor's one task (tests may call
// tick directly instead of starting the loop). SuppressNext and LastHash may be called from any
// task. The task is joined by Wait or by the destructor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/queue.h"
#include "clipboard/reader.h"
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
  // Opens the change-event gate at the first tick; empty means no gate (every tick looks).
  ChangeWatchOpener openWatch = OpenSelectionWatch;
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

  // Starts the poll loop on a task of its own and returns at once. The first tick comes one
  // interval later; the loop ends when `ctx` ends. Only the first call does anything.
  void Start(const base::Context& ctx);

  // Waits until the poll task has ended (after the context given to Start has ended). Returns at
  // once when the loop was never started. Afterwards the monitor publishes nothing more.
  void Wait();

  // Makes the next tick skip its look. Setting it several times before a tick skips one tick.
  void SuppressNext();

  // The hash of the content last reported; empty before the first report.
  std::string LastHash() const;

  // Records `hash` as reported without publishing anything. The service calls it after putting
  // a stored image back on the clipboard: the stored PNG's bytes differ from the bytes first
  // copied, so without this a later look would store the restored image as a new clip.
  void MarkReported(std::string hash);

  // One look at the clipboard (the body of every tick of the loop).
  void tick(const base::Context& ctx);

 private:
  void run(const base::Context& ctx);
  // Looks at the clipboard; false when a read failed (so the next tick looks again).
  bool look(const base::Context& ctx);
  void publish(const base::Context& ctx, Event event);
  // With the gate open: true when the clipboard changed owner while the tools ran, so that the
  // probe and the read may describe different contents (an owner that serves its data for any
  // requested type turns an image into "text", or the reverse). Such a look is dropped and
  // repeated at the next tick, at most once in a row, so an owner that keeps re-asserting
  // itself cannot keep the clipboard from being recorded.
  bool changedDuringLook();
  // WARN for a read failure other than the last one logged, DEBUG for a repeat of it.
  void reportReadProblem(std::string_view msg, const base::Error& err);
  void setLastHash(std::string hash);
  void openWatch();

  const std::shared_ptr<Reader> reader_;
  EventQueue* const events_;
  const std::shared_ptr<base::Logger> log_;
  const std::chrono::nanoseconds interval_;
  const MonitorOptions options_;

  std::atomic<std::shared_ptr<const std::string>> lastHash_;
  std::atomic<bool> suppressNext_{false};

  // Owned by the tick that runs: the change-event gate (opened by the first tick, which logs its
  // state), and whether the next tick must look whatever the gate says.
  std::unique_ptr<ChangeWatch> watch_;
  bool watchOpened_ = false;
  bool mustLook_ = true;
  bool discardedLast_ = false;
  // The read failure last logged at WARN (its message and error text), empty after a read that
  // worked: a tool that is missing, or an image that cannot be read, is reported once and then
  // at DEBUG on every tick until something changes.
  std::string readProblem_;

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
