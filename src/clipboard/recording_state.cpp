/*
 * Keeps the reasons against recording as a bit set, together with the last skipped copy, and turns
 * each real change into listener calls. The mutators hand a small lambda to update(), which
 * compares the snapshot before and after and delivers only a difference. deliverMu_ is taken
 * before mu_ and held through delivery, while mu_ guards just the data. The text functions and
 * NotificationFor() work on values passed to them and take no lock.
 */
#include "clipboard/recording_state.h"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "database/database.h"

namespace vellumix::clipboard {
namespace {

// Has() in the header does the same shift, so the two must change together: DiskFull, value 1, is
// 2 and Damaged, value 3, is 8.
std::uint32_t bit(NotRecording reason) { return 1U << static_cast<unsigned>(reason); }

}  // namespace

// The order of kNotRecordingReasons decides: with DiskFull and Damaged both set (2 | 8 = 10),
// Damaged is met first and returned.
std::optional<NotRecording> RecordingSnapshot::Fault() const {
  for (NotRecording r : kNotRecordingReasons) {
    if (r != NotRecording::Paused && Has(r)) return r;
  }
  return std::nullopt;
}

std::optional<NotRecording> RecordingSnapshot::Shown() const {
  if (auto fault = Fault()) return fault;
  if (Has(NotRecording::Paused)) return NotRecording::Paused;
  return std::nullopt;
}

bool RecordingState::Set(NotRecording reason, bool on) {
  return update([&](RecordingSnapshot& s) {
    if (on) {
      s.reasons |= bit(reason);
    } else {
      s.reasons &= ~bit(reason);
    }
  });
}

// Both resets go through one update(), so no listener sees the faults gone with the skipped copy
// still there. Paused stays in force unless `over` names it.
void RecordingState::CopyStored(std::initializer_list<NotRecording> over) {
  update([&](RecordingSnapshot& s) {
    for (NotRecording reason : over) s.reasons &= ~bit(reason);
    s.skipped.reset();
  });
}

void RecordingState::SetSkipped(SkippedCopy copy) {
  update([&](RecordingSnapshot& s) { s.skipped = copy; });
}

void RecordingState::ClearSkipped() {
  update([](RecordingSnapshot& s) { s.skipped.reset(); });
}

// Takes mu_ alone, which update() has released before it delivers, so a listener can call this.
RecordingSnapshot RecordingState::Snapshot() const {
  base::MutexLock lock(mu_);
  return now_;
}

// Taking deliverMu_ waits out a delivery in progress. A listener must not call this, as its own
// thread holds that lock.
void RecordingState::AddListener(Listener listener) {
  base::MutexLock deliver(deliverMu_);
  base::MutexLock lock(mu_);
  listeners_.push_back(std::move(listener));
}

bool RecordingState::update(const std::function<void(RecordingSnapshot&)>& change) {
  base::MutexLock deliver(deliverMu_);
  RecordingSnapshot before;
  RecordingSnapshot now;
  std::vector<Listener> listeners;
  {
    base::MutexLock lock(mu_);
    before = now_;
    change(now_);
    now = now_;
    // Setting a bit that is already set ends here: the result is false and no listener is called.
    if (now == before) return false;
    listeners = listeners_;
  }
  for (const Listener& listener : listeners) listener(before, now);
  return true;
}

// The store's own error kinds are tested before errno. An empty result means no known fault, and
// the service then leaves the reasons as they are.
std::optional<NotRecording> FaultOfStoreError(const base::Error& err) {
  if (err.Is(database::ErrDiskFull)) return NotRecording::DiskFull;
  if (err.Is(database::ErrReadOnly)) return NotRecording::ReadOnly;
  if (err.Is(database::ErrDamaged)) return NotRecording::Damaged;
  switch (err.Errno()) {
    case ENOSPC:
    case EDQUOT:
      return NotRecording::DiskFull;
    case EROFS:
    case EACCES:
    case EPERM:
      return NotRecording::ReadOnly;
    default:
      return std::nullopt;
  }
}

std::string_view ReasonText(NotRecording reason) {
  switch (reason) {
    case NotRecording::Paused:
      return "paused";
    case NotRecording::DiskFull:
      return "the disk is full";
    case NotRecording::ReadOnly:
      return "the history file is read-only";
    case NotRecording::Damaged:
      return "the history file is damaged";
    case NotRecording::NewerVersion:
      return "the history is from a newer version";
    case NotRecording::NoDataControl:
      return "the desktop gives no access to the clipboard";
  }
  return "";
}

std::string_view ReasonShortText(NotRecording reason) {
  switch (reason) {
    case NotRecording::Paused:
      return "paused";
    case NotRecording::DiskFull:
      return "disk full";
    case NotRecording::ReadOnly:
      return "history read-only";
    case NotRecording::Damaged:
      return "history damaged";
    case NotRecording::NewerVersion:
      return "history from a newer version";
    case NotRecording::NoDataControl:
      return "no clipboard access";
  }
  return "";
}

std::string FormatBytes(std::uint64_t bytes) {
  // Units of 1024, as the limits themselves are counted ("10 MB" is 10485760 bytes).
  constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Rounded as it will be shown, so that 1048575 bytes reads "1 MB", not "1024 KB".
  while (unit + 1 < std::size(kUnits) && value >= 1023.5) {
    value /= 1024.0;
    ++unit;
  }
  // The bound is where one decimal would round up to "10.0": 9.96 goes on to print as "10", while
  // 1536 bytes, 1.5 KB, keeps its decimal.
  if (value < 9.95) {
    std::string text = fmt::format("{:.1f}", value);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return fmt::format("{} {}", text, kUnits[unit]);
  }
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

std::string SkippedCopyText(const SkippedCopy& copy) {
  const char* what = copy.kind == SkippedCopy::Kind::Image ? "image" : "text";
  if (copy.bytes == 0) return fmt::format("{} over {}", what, FormatBytes(copy.limit));
  return fmt::format("{} {}", FormatBytes(copy.bytes), what);
}

// Compares only the leading faults. If Damaged ends while DiskFull remains, the user is told of
// DiskFull; if DiskFull joins Damaged, Fault() stays the same and nothing is sent.
std::optional<std::string> NotificationFor(const RecordingSnapshot& before,
                                           const RecordingSnapshot& now) {
  const std::optional<NotRecording> was = before.Fault();
  const std::optional<NotRecording> is = now.Fault();
  if (is && is != was) {
    std::string_view after;
    switch (*is) {
      case NotRecording::DiskFull:
        after = " Copies are kept again once space is freed.";
        break;
      case NotRecording::ReadOnly:
        after = " Copies are kept again once it can be written.";
        break;
      case NotRecording::NewerVersion:
        after = " It is shown but not changed.";
        break;
      // Damaged and NoDataControl come here: their text promises nothing about when copies are
      // kept again.
      default:
        break;
    }
    return fmt::format("Not recording: {}.{}", ReasonText(*is), after);
  }
  // The last fault ended; a pause the user chose still in force needs no news.
  if (was && !is && now.Recording())
    return std::string("Recording resumed: copies are kept again.");
  return std::nullopt;
}

}  // namespace vellumix::clipboard
