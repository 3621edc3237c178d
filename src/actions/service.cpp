#include "actions/service.h"

#include <fmt/format.h>

#include "history/repository.h"
#include "images/files.h"

namespace vellumix::actions {

namespace {

base::Error noSuchClip(std::int64_t id) {
  return base::Error(ErrNoSuchClip).WithMessage(fmt::format("no clip with id {}", id));
}

// The repository's not-found as the user reads it; any other error unchanged.
base::Error userError(const base::Error& error, std::int64_t id) {
  return error.Is(history::ErrNotFound) ? noSuchClip(id) : error;
}

}  // namespace

Service::Service(history::Repository& repo, std::unique_ptr<ClipboardSide> clipboard,
                 std::shared_ptr<base::Logger> log)
    : repo_(repo), clipboard_(std::move(clipboard)), log_(std::move(log)) {}

base::Status Service::Copy(const base::Context& ctx, std::int64_t id) {
  auto clip = repo_.GetByID(ctx, id);
  if (!clip) return userError(clip.error(), id);
  return Copy(ctx, *clip);
}

base::Status Service::Copy(const base::Context& ctx, const domain::Clip& clip) {
  if (!clipboard_) return base::Error("copy: vellumix is not running");
  return clipboard_->Restore(ctx, clip);
}

base::Status Service::SetPinned(const base::Context& ctx, std::int64_t id, bool pinned) {
  if (base::Status st = repo_.SetPinned(ctx, id, pinned); !st) return userError(st.error(), id);
  announce();
  return base::Ok();
}

base::Result<bool> Service::TogglePinned(const base::Context& ctx, std::int64_t id) {
  auto pinned = repo_.ToggleFavorite(ctx, id);
  if (!pinned) {
    // The repository says "not found" in its own words here: the row is looked for to tell.
    if (auto clip = repo_.GetByID(ctx, id); !clip && clip.error().Is(history::ErrNotFound)) {
      return noSuchClip(id);
    }
    return pinned.error();
  }
  announce();
  return *pinned;
}

base::Status Service::Delete(const base::Context& ctx, std::int64_t id) {
  // A missing row is told apart from a deleted one: Repository::Delete takes both quietly.
  if (auto clip = repo_.GetByID(ctx, id); !clip) return userError(clip.error(), id);
  auto imagePath = repo_.Delete(ctx, id);
  if (!imagePath) return imagePath.error();
  if (!imagePath->empty()) {
    if (base::Status st = images::DeleteImageFiles(*imagePath, *log_); !st) {
      log_->Warn("could not delete image of deleted clip",
                 {{"clip_id", id}, {"error", st.error()}});
      if (clipboard_) clipboard_->SweepImages();
    }
  }
  announce();
  return purge(ctx);
}

base::Result<std::int64_t> Service::Clear(const base::Context& ctx) {
  // The pinned clips are counted, not listed: a large history is never read into memory.
  auto pinned = repo_.CountPinned(ctx);
  if (!pinned) return pinned.error();
  auto deleted = repo_.EnforceMaxHistory(ctx, *pinned);
  if (!deleted) return deleted.error();
  if (clipboard_) clipboard_->SweepImages();
  announce();
  if (base::Status st = purge(ctx); !st) return st.error();
  return *deleted;
}

void Service::announce() {
  if (clipboard_) clipboard_->AnnounceHistoryChanged();
}

base::Status Service::purge(const base::Context& ctx) {
  if (clipboard_) {
    clipboard_->ForgetDeleted();
    return base::Ok();
  }
  return repo_.PurgeDeleted(ctx);
}

}  // namespace vellumix::actions
