#pragma once
// RecordingState: the one place that knows whether copies are being recorded and, when they are
// not, why: the user paused recording, or a fault stops it (the disk is full, the history file
// cannot be written, is damaged, or comes from a newer version, or the desktop gives no access to
// the clipboard). It also remembers the last copy that was skipped because it was too large,
// until the next copy is recorded.
//
// The clipboard service sets the reasons it finds while storing (and pause, through SetPaused);
// the assembly sets the reasons found at start. Listeners (the tray, the popup, the desktop
// notifications) hear of every change with the state before and after it. The texts a user reads
// for each reason are here too, so that every place says the same.
//
// It holds no Qt and starts no thread.
//
// THREAD-SAFETY: every member may be called from any thread. Changes are delivered to the
// listeners one at a time, in the order they were made, on the thread that made them.
// REQUIRES: a listener never changes the state (it may read it) and never blocks.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"

namespace vellumix::clipboard {

// Why copies are not recorded. A fault is every reason but Paused.
enum class NotRecording : unsigned {
  Paused,         // the user paused recording
  DiskFull,       // the file system of the data directory is full
  ReadOnly,       // the history (database or image files) cannot be written
  Damaged,        // the history file is damaged
  NewerVersion,   // the history comes from a newer version of the program
  NoDataControl,  // the compositor gives no access to the clipboard
};

// Every reason, in the order the state lists them (the most serious fault first, Paused last).
inline constexpr NotRecording kNotRecordingReasons[] = {
    NotRecording::Damaged,  NotRecording::NewerVersion,  NotRecording::ReadOnly,
    NotRecording::DiskFull, NotRecording::NoDataControl, NotRecording::Paused};

// A copy that was not kept because it is larger than its kind's limit.
struct SkippedCopy {
  enum class Kind { Text, Image };
  Kind kind = Kind::Text;
  // Its size in bytes as far as known; 0 when only "more than the limit" is known.
  std::uint64_t bytes = 0;
  // The limit it exceeded, in bytes.
  std::uint64_t limit = 0;

  bool operator==(const SkippedCopy&) const = default;
};

struct RecordingSnapshot {
  std::uint32_t reasons = 0;  // one bit per NotRecording value
  std::optional<SkippedCopy> skipped;

  bool Has(NotRecording reason) const {
    return (reasons & (1U << static_cast<unsigned>(reason))) != 0;
  }
  bool Recording() const { return reasons == 0; }
  // The most serious fault in force, if any (Paused is no fault).
  std::optional<NotRecording> Fault() const;
  // The reason to show: the most serious fault, else Paused; none while recording.
  std::optional<NotRecording> Shown() const;

  bool operator==(const RecordingSnapshot&) const = default;
};

class RecordingState {
 public:
  using Listener =
      std::function<void(const RecordingSnapshot& before, const RecordingSnapshot& now)>;

  RecordingState() = default;
  RecordingState(const RecordingState&) = delete;
  RecordingState& operator=(const RecordingState&) = delete;

  // Turns one reason on or off; returns whether that changed anything. Listeners hear of a change.
  bool Set(NotRecording reason, bool on);

  // A copy was stored: turns the given reasons off and forgets the skipped copy, as one change.
  void CopyStored(std::initializer_list<NotRecording> over);

  // Remembers `copy` as the last one skipped (listeners hear of it when it differs from the one
  // remembered), and forgets it again (ClearSkipped: a copy was recorded).
  void SetSkipped(SkippedCopy copy);
  void ClearSkipped();

  RecordingSnapshot Snapshot() const;

  // Adds a listener for every later change. Listeners are never removed: they must outlive the
  // state, or the state must be destroyed first.
  void AddListener(Listener listener);

 private:
  // Applies `change` to the snapshot and tells the listeners when it changed anything.
  bool update(const std::function<void(RecordingSnapshot&)>& change) EXCLUDES(deliverMu_, mu_);

  // Held while a change is made and delivered, so that listeners hear changes in order.
  base::Mutex deliverMu_ ACQUIRED_BEFORE(mu_);
  mutable base::Mutex mu_;
  RecordingSnapshot now_ GUARDED_BY(mu_);
  std::vector<Listener> listeners_ GUARDED_BY(mu_);
};

// The fault (if any) that a failure to store a copy stands for: the disk is full (SQLite's full
// disk, or a file write failing with ENOSPC or EDQUOT), or the history cannot be written
// (SQLite's read-only errors, or EROFS, EACCES or EPERM), or the database file is damaged.
std::optional<NotRecording> FaultOfStoreError(const base::Error& err);

// Texts a user reads.
//
// The reason after "not recording: " in a sentence: "the disk is full", "the history file is
// read-only", "the history file is damaged", "the history is from a newer version", "the
// desktop gives no access to the clipboard"; for Paused "paused".
std::string_view ReasonText(NotRecording reason);
// The short form, for log lines: "disk full", "history read-only", "history damaged",
// "history from a newer version", "no clipboard access", "paused".
std::string_view ReasonShortText(NotRecording reason);
// What a skipped copy was, for "Last copy too large to keep: %s": "23 MB image",
// "70 MB text", or without a known size "image over 10 MB", "text over 64 MB".
std::string SkippedCopyText(const SkippedCopy& copy);
// A size in bytes as a user reads it: "512 bytes", "1 KB", "23 MB", "1.5 GB" (units of 1024, as
// the program's limits are given; one decimal below 10 of a unit and none above).
std::string FormatBytes(std::uint64_t bytes);

// The desktop notification (its body; the title is "Vellumix") owed for a change from `before`
// to `now`: one when a fault starts (or another fault takes its place) and one when the last
// fault ends; none for pausing or resuming by hand, for a skipped copy, or for no change:
//   "Not recording: the disk is full. Copies are kept again once space is freed."
//   "Recording resumed: copies are kept again."
std::optional<std::string> NotificationFor(const RecordingSnapshot& before,
                                           const RecordingSnapshot& now);

}  // namespace vellumix::clipboard
