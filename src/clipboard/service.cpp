#include "clipboard/service.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/memory.h"
#include "base/strings.h"
#include "domain/settings_rules.h"
#include "hash/hash.h"
#include "history/repository.h"
#include "images/storage.h"
#include "settings/store.h"

namespace vellumix::clipboard {
namespace {

using namespace std::chrono_literals;

// Old clips are looked for at Start and then at this interval.
constexpr auto kExpiryInterval = 1h;
// A purge runs this long after the last deletion of a burst, and no later than kPurgeLatest after
// the first, so a steady trickle of deletions cannot postpone it for ever.
constexpr auto kPurgeDelay = 1s;
constexpr auto kPurgeLatest = 3s;
// A restored clip's move to the top of the history may take this long.
constexpr auto kRestoreMoveDeadline = 5s;
constexpr std::int64_t kMaxAgeDaysLimit = 3650;

// Temporaries of an image write: ".img-<random>.tmp".
bool isImageTemporary(std::string_view name) {
  return name.size() > 9 && name.starts_with(".img-") && name.ends_with(".tmp");
}

// A temporary younger than this may belong to a write in progress of another instance (the
// instance of another display shares the data directory); one older is a crash's leftover.
constexpr auto kTemporaryLeftoverAge = std::chrono::minutes(10);

}  // namespace

std::unique_ptr<Service> NewService(std::shared_ptr<Reader> reader, history::Repository* repo,
                                    images::Storage* images, settings::Service* settings,
                                    std::shared_ptr<base::Logger> log, ServiceOptions options) {
  if (repo == nullptr) base::Fatal("clipboard: service requires a non-nil repository");
  if (images == nullptr) base::Fatal("clipboard: service requires a non-nil images storage");
  if (settings == nullptr) {
    base::Fatal("clipboard: service requires a non-nil settings service");
  }
  if (log == nullptr) base::Fatal("clipboard: service requires a non-nil logger");
  if (reader == nullptr) base::Fatal("clipboard: service requires a non-nil reader");
  return std::make_unique<Service>(std::move(reader), repo, images, settings, std::move(log),
                                   std::move(options));
}

Service::Service(std::shared_ptr<Reader> reader, history::Repository* repo, images::Storage* images,
                 settings::Service* settings, std::shared_ptr<base::Logger> log,
                 ServiceOptions options)
    : reader_(std::move(reader)),
      repo_(repo),
      images_(images),
      settings_(settings),
      log_(std::move(log)),
      options_(std::move(options)) {}

Service::~Service() { Stop(); }

void Service::Start(const base::Context& ctx) {
  base::MutexLock lock(mu_);
  if (started_ || stopped_) return;
  started_ = true;
  std::chrono::milliseconds interval = settings_->GetPollInterval(ctx);
  log_->Info("clipboard service starting", {{"interval", interval}});
  auto [runCtx, cancel] = base::Context::WithCancel(ctx);
  runCancel_ = cancel;
  runCtx_ = runCtx;
  MonitorOptions monitorOptions = options_.monitor;
  if (!monitorOptions.skipped) {
    monitorOptions.skipped = [this](const SkippedCopy& copy) { recording_.SetSkipped(copy); };
  }
  monitor_ = NewMonitor(reader_, &events_, interval, log_, std::move(monitorOptions));
  // The monitor's first look must already know what not to record.
  monitor_->SetPaused(paused_.load());
  if (auto apps = settings_->Get(ctx, domain::kIgnoredApps)) {
    ignoredApps_ = domain::ParseIgnoredApps(*apps);
  } else {
    log_->Warn("failed to read ignored applications", {{"error", apps.error()}});
  }
  monitor_->SetIgnoredApps(ignoredApps_);
  monitor_->Start(runCtx);
  consumer_ = std::jthread([this, runCtx = runCtx] { consume(runCtx); });
}

void Service::Stop() {
  base::CancelFunc cancel;
  std::shared_ptr<Monitor> monitor;
  std::jthread consumer;
  {
    base::MutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    cancel = runCancel_;
    monitor = monitor_;
    consumer = std::move(consumer_);
  }
  cancel();
  if (consumer.joinable()) consumer.join();
  // The monitor's task may be finishing a tick; the queue closes only after it has ended, so no
  // publish can meet a closed queue.
  if (monitor != nullptr) monitor->Wait();
  events_.Close();
  reader_->Stop();
  log_->Info("clipboard service stopped");
}

std::shared_ptr<Monitor> Service::monitor() const {
  base::MutexLock lock(mu_);
  return monitor_;
}

Subscription Service::Subscribe() {
  auto queue = std::make_shared<NotificationQueue>(1);
  // A queue that already holds a notification keeps it; the new one is dropped.
  OnHistoryChanged([queue] { queue->TryPush(Notification{}); });
  return Subscription(std::move(queue));
}

void Service::OnHistoryChanged(std::function<void()> fn) {
  auto listener = std::make_shared<const std::function<void()>>(std::move(fn));
  base::MutexLock lock(subscribersMu_);
  changeListeners_.push_back(std::move(listener));
}

void Service::notifySubscribers() {
  std::vector<std::shared_ptr<const std::function<void()>>> listeners;
  {
    base::MutexLock lock(subscribersMu_);
    listeners = changeListeners_;
  }
  for (const auto& listener : listeners) (*listener)();
}

void Service::SweepImages() {
  base::MutexLock lock(mu_);
  if (!started_ || stopped_) return;
  sweepRequested_ = true;
  wakeConsumer_();
}

bool Service::SetPaused(bool paused) {
  const bool changed = paused_.exchange(paused) != paused;
  if (std::shared_ptr<Monitor> m = monitor()) m->SetPaused(paused);
  recording_.Set(NotRecording::Paused, paused);
  return changed;
}

void Service::ReloadSettings() {
  base::MutexLock lock(mu_);
  if (!started_ || stopped_) return;
  reloadRequested_ = true;
  wakeConsumer_();
}

void Service::ForgetDeleted() {
  base::MutexLock lock(mu_);
  if (!started_ || stopped_) return;
  schedulePurgeLocked();
  wakeConsumer_();
}

void Service::schedulePurgeLocked() {
  const auto now = base::Clock::now();
  if (!purgeAt_) purgeFirstAsked_ = now;
  purgeAt_ = std::min(now + kPurgeDelay, purgeFirstAsked_ + kPurgeLatest);
}

void Service::loadIgnoredApps(const base::Context& ctx) {
  auto apps = settings_->Get(ctx, domain::kIgnoredApps);
  if (!apps) {
    log_->Warn("failed to read ignored applications", {{"error", apps.error()}});
    return;
  }
  std::vector<std::string> names = domain::ParseIgnoredApps(*apps);
  base::MutexLock lock(mu_);
  ignoredApps_ = names;
  if (monitor_ != nullptr) monitor_->SetIgnoredApps(std::move(names));
}

void Service::expireOldClips(const base::Context& ctx) {
  const std::int64_t days = settings_->GetInt(ctx, domain::kMaxAgeDays, 0);
  if (days <= 0 || days > kMaxAgeDaysLimit) return;  // keep forever (or a value set by hand)
  const domain::Time cutoff =
      domain::Time::FromSysTime(domain::Time::Now().SysTime() - std::chrono::days(days));
  auto deleted = repo_->DeleteOlderThan(ctx, cutoff);
  if (!deleted) {
    log_->Warn("failed to expire old clips", {{"error", deleted.error()}});
    return;
  }
  if (*deleted == 0) return;
  log_->Info("history expired", {{"deleted", *deleted}, {"max_age_days", days}});
  sweepImages(ctx);
  {
    base::MutexLock lock(mu_);
    schedulePurgeLocked();
  }
  notifySubscribers();
}

void Service::consume(const base::Context& ctx) {
  sweepImages(ctx);
  expireOldClips(ctx);
  auto nextExpiry = base::Clock::now() + kExpiryInterval;
  while (!ctx.Done()) {
    base::Context waitCtx = ctx;
    base::CancelFunc wake;
    bool purgeNow = false;
    {
      base::UniqueLock lock(mu_);
      if (reloadRequested_) {
        reloadRequested_ = false;
        lock.unlock();
        loadIgnoredApps(ctx);
        expireOldClips(ctx);
        continue;
      }
      if (sweepRequested_) {
        sweepRequested_ = false;
        lock.unlock();
        sweepImages(ctx);
        continue;
      }
      const auto now = base::Clock::now();
      if (purgeAt_ && *purgeAt_ <= now) {
        purgeAt_.reset();
        purgeNow = true;
      } else if (now >= nextExpiry) {
        nextExpiry = now + kExpiryInterval;
        lock.unlock();
        expireOldClips(ctx);
        continue;
      } else {
        // The wait ends at the next due purge or expiry, or when woken for a request.
        const auto due = purgeAt_ ? std::min(*purgeAt_, nextExpiry) : nextExpiry;
        std::tie(waitCtx, wake) = base::Context::WithDeadline(ctx, due);
        wakeConsumer_ = wake;
      }
    }
    if (purgeNow) {
      // A purge of a big index takes seconds, and the queue holds only a few copies: the ones
      // made meanwhile are stored between its pieces.
      auto storeWaiting = [&] {
        while (!ctx.Done()) {
          std::optional<Event> waiting = events_.TryPop();
          if (!waiting) return;
          handleEvent(ctx, waiting);
        }
      };
      if (base::Status purged = repo_->PurgeDeleted(ctx, storeWaiting); !purged) {
        log_->Warn("failed to purge deleted clips", {{"error", purged.error()}});
      }
      continue;
    }
    std::optional<Event> event = events_.Pop(waitCtx);
    {
      base::MutexLock lock(mu_);
      wakeConsumer_ = base::CancelFunc();
    }
    wake();
    if (ctx.Done()) break;
    if (!event) {
      if (events_.Closed()) break;
      continue;  // woken for a request, or a purge or expiry is due
    }
    handleEvent(ctx, event);
  }
}

void Service::handleEvent(const base::Context& ctx, std::optional<Event>& event) {
  switch (event->Op) {
    case EventNewClip: {
      persistClip(ctx, *event);
      // The event's copies of the clip are gone once it is stored; so is the memory that held
      // them and the work around them (an image's decoded pixels and thumbnail, the pruned
      // clips' rows), which lay scattered in the heap until the next big clip otherwise.
      event.reset();
      base::GiveBackSoon();
      break;
    }
    case EventError:
      log_->Debug("clipboard event: error",
                  {{"error", event->Err.value_or(base::Error("unknown error"))}});
      break;
    default:
      break;
  }
}

void Service::persistClip(const base::Context& ctx, Event& event) {
  // A clip never gets an older creation time than the one stored before it: after the wall
  // clock jumps backwards, the newest clip would otherwise sort below a day of older ones and
  // be the first the pruning removes.
  domain::Clip clip = std::move(event.Clip);
  if (clip.CreatedAt < newestStamp_) {
    clip.CreatedAt = newestStamp_;
  } else {
    newestStamp_ = clip.CreatedAt;
  }
  if (clip.Type == domain::ClipType::kText) {
    persistTextClip(ctx, clip);
  } else if (clip.Type == domain::ClipType::kImage) {
    if (!event.ImageBytes) {
      log_->Error("image event with no bytes; skipping", {{"hash", clip.Hash}});
      return;
    }
    persistImageClip(ctx, *event.ImageBytes, clip);
  } else {
    log_->Warn("unknown clip type; skipping", {{"type", clip.Type.String()}, {"hash", clip.Hash}});
    return;
  }
  std::int64_t max = settings_->GetMaxHistory(ctx);
  auto pruned = repo_->EnforceMaxHistory(ctx, max);
  if (!pruned) {
    log_->Warn("failed to enforce max history", {{"error", pruned.error()}});
  } else if (*pruned > 0) {
    // The pruned clips' image files go with them, and their texts leave the files soon.
    sweepImages(ctx);
    base::MutexLock lock(mu_);
    schedulePurgeLocked();
  }
}

void Service::persistTextClip(const base::Context& ctx, const domain::Clip& clip) {
  auto id = repo_->Insert(ctx, clip);
  if (!id) {
    log_->Error("failed to persist text clip", {{"error", id.error()}, {"hash", clip.Hash}});
    noteStoreFailure(id.error());
    return;
  }
  noteStored();
  log_->Debug("clip persisted", {{"id", static_cast<long long>(*id)},
                                 {"type", "text"},
                                 {"hash", clip.Hash},
                                 {"length", clip.Content.size()}});
  notifySubscribers();
}

void Service::persistImageClip(const base::Context& ctx, const std::string& bytes,
                               const domain::Clip& clip) {
  // The row comes first: its id names the files. Then the files, then the path in the row.
  auto inserted = repo_->Insert(ctx, clip);
  if (!inserted) {
    log_->Error("failed to persist image clip row",
                {{"error", inserted.error()}, {"hash", clip.Hash}});
    noteStoreFailure(inserted.error());
    return;
  }
  const auto id = static_cast<long long>(*inserted);
  auto stored = repo_->GetByID(ctx, *inserted);
  if (!stored) {
    log_->Error("failed to read back inserted image clip", {{"error", stored.error()}, {"id", id}});
    return;
  }
  if (!stored->ImagePath.empty()) {
    log_->Debug("image clip already on disk; skipping save",
                {{"id", id}, {"hash", clip.Hash}, {"image_path", stored->ImagePath}});
    noteStored();
    notifySubscribers();
    return;
  }

  auto path = images_->Save(*inserted, bytes);
  if (!path) {
    log_->Error("failed to save image to disk",
                {{"error", path.error()}, {"id", id}, {"hash", clip.Hash}, {"size", bytes.size()}});
    if (path.error().Is(images::ErrImageTooLarge)) {
      recording_.SetSkipped(
          SkippedCopy{SkippedCopy::Kind::Image, bytes.size(), images::kMaxImageBytes});
    } else {
      noteStoreFailure(path.error());
    }
    if (auto deleted = repo_->Delete(ctx, *inserted); !deleted) {
      log_->Error("failed to roll back orphaned image row",
                  {{"error", deleted.error()}, {"id", id}});
    }
    return;
  }

  if (auto updated = repo_->UpdateImagePath(ctx, *inserted, *path); !updated) {
    log_->Error("failed to update image_path",
                {{"error", updated.error()}, {"id", id}, {"image_path", *path}});
    noteStoreFailure(updated.error());
    if (auto deleted = repo_->Delete(ctx, *inserted); !deleted) {
      log_->Error("failed to roll back orphaned image row",
                  {{"error", deleted.error()}, {"id", id}});
    }
    if (auto removed = images_->Delete(*path); !removed) {
      log_->Error("failed to delete orphaned image file",
                  {{"error", removed.error()}, {"path", *path}});
    }
    return;
  }
  log_->Debug("image clip persisted",
              {{"id", id}, {"hash", clip.Hash}, {"size", bytes.size()}, {"image_path", *path}});
  noteStored();
  notifySubscribers();
}

void Service::noteStored() {
  recording_.CopyStored({NotRecording::DiskFull, NotRecording::ReadOnly, NotRecording::Damaged});
}

void Service::noteStoreFailure(const base::Error& err) {
  if (std::optional<NotRecording> fault = FaultOfStoreError(err)) recording_.Set(*fault, true);
}

void Service::sweepImages(const base::Context& ctx) {
  std::size_t removed = 0;
  auto files = images_->List();
  if (!files) {
    log_->Warn("image sweep failed", {{"error", files.error()}});
  } else if (!files->empty()) {
    std::map<std::int64_t, std::size_t> filesByID;
    for (const images::StoredFile& f : *files) ++filesByID[f.clipID];
    std::vector<std::int64_t> candidates;
    for (const auto& [id, count] : filesByID) candidates.push_back(id);
    auto existing = repo_->ExistingIDs(ctx, candidates);
    if (!existing) {
      // Without a sure answer nothing is removed: a file whose row exists must never go.
      log_->Warn("image sweep failed", {{"error", existing.error()}});
    } else {
      std::set<std::int64_t> alive(existing->begin(), existing->end());
      for (std::int64_t id : candidates) {
        if (alive.contains(id)) continue;
        std::string path = images_->fullPath(id);
        if (auto deleted = images_->Delete(path); !deleted) {
          log_->Warn("failed to delete orphaned image file",
                     {{"error", deleted.error()}, {"path", path}});
          continue;
        }
        removed += filesByID[id];
      }
    }
  }

  // Leftovers of a write interrupted by a crash. Saves of this instance run on this task only, so
  // none of these belongs to one of its writes in progress; a recent one may be another
  // instance's.
  const std::string& dir = images_->ImagesDir();
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(d)) {
      std::string_view name = entry->d_name;
      if (!isImageTemporary(name)) continue;
      std::string path = base::JoinPath({dir, name});
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
      if (std::chrono::system_clock::now() - modified < kTemporaryLeftoverAge) continue;
      if (::unlink(path.c_str()) == 0) {
        ++removed;
      } else if (errno != ENOENT) {
        log_->Warn("failed to delete orphaned image file",
                   {{"error", base::Error::FromErrno(errno)}, {"path", path}});
      }
    }
    ::closedir(d);
  }
  if (removed > 0) log_->Info("orphaned image files removed", {{"count", removed}});
}

base::Status Service::RestoreClip(const base::Context& ctx, const domain::Clip& clip) {
  base::Status st = base::Ok();
  if (clip.Type == domain::ClipType::kText) {
    st = restoreText(ctx, clip);
  } else if (clip.Type == domain::ClipType::kImage) {
    st = restoreImage(ctx, clip);
  } else {
    return base::Error(
        fmt::format("clipboard: restore: unknown clip type {}", base::Quote(clip.Type.String())));
  }
  if (clip.Content.size() >= base::kTrimAfterBytes) base::GiveBackSoon();
  if (!st) {
    // The caller shows the error to the user; the log keeps it for whoever looks later (a
    // clipboard tool that died halfway, a missing image file).
    log_->Warn("restore failed", {{"id", clip.ID}, {"hash", clip.Hash}, {"error", st.error()}});
    return st;
  }
  // Putting a clip back counts as copying it: it moves to the top of the history, in its own
  // row. The clipboard holds it either way, so a failure here only costs the order.
  // The move gets its own time, not what the write left of the caller's (writing a big clip can
  // spend most of it), and ends with the service.
  if (clip.ID > 0) {
    std::optional<base::Context> parent;
    {
      base::MutexLock lock(mu_);
      parent = runCtx_;
    }
    auto [moveCtx, cancelMove] =
        base::Context::WithTimeout(parent.value_or(ctx), kRestoreMoveDeadline);
    auto touched = repo_->Touch(moveCtx, clip.ID, domain::Time::Now());
    cancelMove();
    if (!touched) {
      log_->Warn("failed to move restored clip to the top",
                 {{"error", touched.error()}, {"id", clip.ID}});
    } else {
      notifySubscribers();
    }
  }
  return base::Ok();
}

base::Status Service::restoreText(const base::Context& /*ctx*/, const domain::Clip& clip) {
  if (clip.Content.empty()) return base::Error("clipboard: restore: text clip has empty content");
  log_->Debug("restoring text clip", {{"hash", clip.Hash}, {"length", clip.Content.size()}});
  // The reader's errors already say "clipboard: write text: ...".
  VX_TRY(writeOwn(clip.Content, [&] { return reader_->WriteText(clip.Content); }));
  return base::Ok();
}

base::Status Service::restoreImage(const base::Context& /*ctx*/, const domain::Clip& clip) {
  if (clip.ImagePath.empty()) {
    return base::Error("clipboard: restore: image clip has empty image_path");
  }
  log_->Debug("restoring image clip", {{"hash", clip.Hash}, {"image_path", clip.ImagePath}});
  auto bytes = images_->Load(clip.ImagePath);
  if (!bytes) {
    return bytes.error().WithMessage(fmt::format(
        "clipboard: load image {}: {}", base::Quote(clip.ImagePath), bytes.error().Message()));
  }
  // The clipboard will hold the stored PNG, whose hash is not the clip's (the bytes first copied
  // may have been another format): what is recognised is what is written. The reader's errors
  // already say "clipboard: write image: ...".
  VX_TRY(writeOwn(*bytes, [&] { return reader_->WriteImage(*bytes); }));
  return base::Ok();
}

base::Status Service::writeOwn(std::string_view content,
                               const std::function<base::Status()>& write) {
  std::shared_ptr<Monitor> m = monitor();
  // The monitor knows writes made through our own window by that window.
  if (m == nullptr || m->RecognisesOwnWrites()) return write();
  // Recorded before the owner changes, so the look that the change causes finds it known.
  const std::string hash = hash::Bytes(content);
  std::string previous = m->MarkReported(hash);
  base::Status written = write();
  if (!written) m->UnmarkReported(hash, std::move(previous));
  return written;
}

bool Service::IsAutoPasteEnabled(const base::Context& ctx) {
  auto value = settings_->Get(ctx, domain::kAutoPaste);
  return value && *value == "true";
}

}  // namespace vellumix::clipboard
