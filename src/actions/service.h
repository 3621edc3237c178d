#pragma once
// Service: what the user does to stored clips, one way for every caller (the popup, the settings
// window, the control socket and the command line): copy, pin and unpin, delete, and clear the
// unpinned history.
//
// Each action changes the repository, then brings the rest of the system in line:
//   - Delete removes the clip's image files (images::DeleteImageFiles) together with the row.
//   - Delete and Clear have the deleted texts purged from the database files: the clipboard side
//     is told (ForgetDeleted, which purges once per burst), or without one the purge runs at once
//     (Repository::PurgeDeleted) before the action returns.
//   - Clear has the image files of the cleared clips swept by the clipboard side (SweepImages);
//     without one they stay until the next start's sweep finds them.
//   - Pin, unpin, delete and clear announce the change through the clipboard side
//     (AnnounceHistoryChanged), so that the popup and the tray catch up; a copy is announced by
//     the clipboard side's restore, which moves the clip to the top.
//
// The clipboard side is the running instance's clipboard service (see clipboard_side.h); the
// command line run without an instance has none, and then nothing is announced (no one listens)
// and Copy fails.
//
// Errors a user can read: a missing clip is ErrNoSuchClip with the text "no clip with id <id>";
// every other failure comes back as the repository or the clipboard side gives it. Deadlines and
// cancellation are the caller's: every action takes its Context.
//
// THREAD-SAFETY: no mutable state; every member may be called from any thread, also at the same
// time (the repository serialises the statements, the clipboard side is callable from any
// thread). The GUI thread must not call them: they wait for the database.

#include <cstdint>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "domain/clip.h"

namespace vellumix::history {
class Repository;
}

namespace vellumix::actions {

// The clip named by an id has no row.
inline constexpr base::ErrorKind ErrNoSuchClip{"actions: no such clip"};

// What the running instance does around a change of the history. Implementations may be called
// from any thread and must not block on the GUI thread.
class ClipboardSide {
 public:
  virtual ~ClipboardSide() = default;
  // Puts the clip on the clipboard (without pasting it) and announces the move to the top.
  virtual base::Status Restore(const base::Context& ctx, const domain::Clip& clip) = 0;
  // Clips were deleted: their texts are to be purged from the database files soon.
  virtual void ForgetDeleted() = 0;
  // Image files whose clip is gone are to be removed soon.
  virtual void SweepImages() = 0;
  // The history changed: the popup and the tray are to catch up.
  virtual void AnnounceHistoryChanged() = 0;
};

class Service {
 public:
  // `repo` must outlive the service; `clipboard` may be null (no running instance).
  Service(history::Repository& repo, std::unique_ptr<ClipboardSide> clipboard,
          std::shared_ptr<base::Logger> log);

  // Puts the stored clip `id` on the clipboard without pasting it.
  // Errors: ErrNoSuchClip, "copy: vellumix is not running" without a clipboard side, the
  // repository's and the restore's.
  base::Status Copy(const base::Context& ctx, std::int64_t id);
  // The same for a clip already read (the popup's row, read whole).
  base::Status Copy(const base::Context& ctx, const domain::Clip& clip);

  // Pins (true) or unpins (false) the clip; doing it twice is fine. Errors: ErrNoSuchClip, the
  // repository's.
  base::Status SetPinned(const base::Context& ctx, std::int64_t id, bool pinned);
  // Flips the pin and returns the new state. Errors: ErrNoSuchClip, the repository's.
  base::Result<bool> TogglePinned(const base::Context& ctx, std::int64_t id);

  // Deletes the clip and its image files. An image file that cannot be removed is logged at WARN
  // "could not delete image of deleted clip" (clip_id, error) and left to the sweep; it does not
  // fail the delete. Errors: ErrNoSuchClip, the repository's; without a clipboard side also the
  // purge's (the row is gone then all the same).
  base::Status Delete(const base::Context& ctx, std::int64_t id);

  // Deletes every unpinned clip and returns how many went. Errors: the repository's; without a
  // clipboard side also the purge's (the rows are gone then all the same).
  base::Result<std::int64_t> Clear(const base::Context& ctx);

 private:
  // The history changed: announced, or nothing without a clipboard side.
  void announce();
  // Deleted texts are purged: by the clipboard side later, or now.
  base::Status purge(const base::Context& ctx);

  history::Repository& repo_;
  const std::unique_ptr<ClipboardSide> clipboard_;
  std::shared_ptr<base::Logger> log_;
};

}  // namespace vellumix::actions
