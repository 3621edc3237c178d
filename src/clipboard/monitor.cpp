#include "clipboard/monitor.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/strings.h"
#include "domain/settings_rules.h"
#include "hash/hash.h"

namespace vellumix::clipboard {
namespace {}  // namespace

std::string_view String(EventOp op) {
  switch (op) {
    case EventNewClip:
      return "new_clip";
    case EventError:
      return "error";
  }
  return "unknown";
}

std::shared_ptr<Monitor> NewMonitor(std::shared_ptr<Reader> reader, EventQueue* events,
                                    std::chrono::nanoseconds interval,
                                    std::shared_ptr<base::Logger> log, MonitorOptions options) {
  if (interval <= std::chrono::nanoseconds::zero()) {
    base::Fatal("clipboard: monitor interval must be positive");
  }
  if (log == nullptr) base::Fatal("clipboard: monitor requires a non-nil logger");
  return std::make_shared<Monitor>(std::move(reader), events, interval, std::move(log),
                                   std::move(options));
}

Monitor::Monitor(std::shared_ptr<Reader> reader, EventQueue* events,
                 std::chrono::nanoseconds interval, std::shared_ptr<base::Logger> log,
                 MonitorOptions options)
    : reader_(std::move(reader)),
      events_(events),
      log_(std::move(log)),
      interval_(interval),
      options_(std::move(options)) {}

Monitor::~Monitor() { Wait(); }

void Monitor::Start(const base::Context& ctx) {
  if (started_.exchange(true)) return;
  // Logged here rather than on the loop's task, so that the line keeps its place among the
  // start-up lines of whoever starts the monitor.
  log_->Info("clipboard monitor started", {{"interval", interval_}});
  task_ = std::jthread([this, ctx] { run(ctx); });
}

void Monitor::Wait() {
  if (task_.joinable()) task_.join();
}

std::string Monitor::LastHash() const {
  base::MutexLock lock(lastHashMu_);
  return lastHash_;
}

std::string Monitor::MarkReported(std::string hash) {
  base::MutexLock lock(lastHashMu_);
  std::swap(lastHash_, hash);
  return hash;
}

void Monitor::UnmarkReported(const std::string& hash, std::string previous) {
  base::MutexLock lock(lastHashMu_);
  // Only if no look replaced it in between.
  if (lastHash_ == hash) lastHash_ = std::move(previous);
}

void Monitor::setLastHash(std::string hash) {
  base::MutexLock lock(lastHashMu_);
  lastHash_ = std::move(hash);
}

void Monitor::openWatch() {
  if (!options_.openWatch) {
    log_->Warn("clipboard change events unavailable, polling with tools",
               {{"error", base::Error("change events disabled")}});
    return;
  }
  auto watch = options_.openWatch();
  if (!watch) {
    log_->Warn("clipboard change events unavailable, polling with tools",
               {{"error", watch.error()}});
    return;
  }
  watch_ = std::move(*watch);
  log_->Info("clipboard change events enabled");
}

void Monitor::run(const base::Context& ctx) {
  openWatch();
  if (watch_ != nullptr) runEvents(ctx);
  if (!ctx.Done()) runPoll(ctx);
  watch_.reset();
  log_->Info("clipboard monitor stopped");
}

bool Monitor::SetPaused(bool paused) {
  const bool was = paused_.exchange(paused);
  if (was && !paused) resumed_ = true;
  return was != paused;
}

void Monitor::SetIgnoredApps(std::vector<std::string> names) {
  base::MutexLock lock(ignoredMu_);
  ignored_ = std::move(names);
}

std::string Monitor::IgnoredName(const OwnerApplication& app) const {
  base::MutexLock lock(ignoredMu_);
  for (const std::string* name : {&app.processName, &app.instance, &app.className}) {
    if (domain::IsIgnoredApp(ignored_, *name)) return *name;
  }
  return {};
}

bool Monitor::RecognisesOwnWrites() { return watching_ && reader_->OwnWindow() != 0; }

bool Monitor::lookAfterChange(const base::Context& ctx) {
  // A change made while paused is consumed by the wait and never looked at.
  resumed_ = false;
  if (paused_) {
    log_->Debug("recording paused; clipboard not recorded");
    return true;
  }
  // The program's own write (a restore): the clipboard's owner is our window. There is nothing to
  // read, and the next copy made elsewhere is new whatever it holds.
  if (const std::uint32_t own = reader_->OwnWindow(); own != 0 && watch_->OwnerWindow() == own) {
    setLastHash("");
    log_->Debug("clipboard holds our own write; not read");
    return true;
  }
  bool anyIgnored = false;
  {
    base::MutexLock lock(ignoredMu_);
    anyIgnored = !ignored_.empty();
  }
  if (anyIgnored) {
    if (std::string name = IgnoredName(watch_->Application()); !name.empty()) {
      log_->Debug("clipboard owner is an ignored application; not recorded",
                  {{"application", name}});
      return true;
    }
  }
  return record(ctx, watch_->Read(ctx));
}

void Monitor::runEvents(const base::Context& ctx) {
  watching_ = true;
  struct Unwatch {
    std::atomic<bool>& flag;
    ~Unwatch() { flag = false; }
  } unwatch{watching_};
  // The first look comes at once: the clipboard may hold something already.
  bool ok = lookAfterChange(ctx);
  while (!ctx.Done()) {
    // After a failed look, a safety look follows one interval later even without a change.
    std::optional<base::Clock::time_point> until;
    if (!ok) until = base::Clock::now() + interval_;
    switch (watch_->Wait(ctx, until)) {
      case ChangeWatch::State::Done:
        return;
      case ChangeWatch::State::Broken:
        log_->Warn("clipboard change events unavailable, polling with tools",
                   {{"error", watch_->Problem()}});
        watch_.reset();
        return;
      case ChangeWatch::State::Changed:
      case ChangeWatch::State::Timeout:
        break;
    }
    ok = lookAfterChange(ctx);
  }
}

void Monitor::runPoll(const base::Context& ctx) {
  // A periodic timer: the first tick one interval after the start. Ticks never overlap; when a
  // tick overran, one tick follows at once (as a ticker keeps one pending tick) and the rest of
  // the missed ones are dropped.
  auto next = base::Clock::now() + interval_;
  while (options_.sleepFor(ctx, next - base::Clock::now())) {
    tick(ctx);
    next += interval_;
    auto now = base::Clock::now();
    if (next < now) next = now;
  }
}

void Monitor::tick(const base::Context& ctx) {
  if (paused_) return;
  if (resumed_.exchange(false)) {
    // What was copied while paused stays unrecorded: its hash counts as reported.
    Look look = lookWithTools();
    if (look.kind == Look::Kind::Text && !look.bytes.empty()) {
      setLastHash(hash::String(look.bytes));
    } else if (look.kind == Look::Kind::Image) {
      setLastHash(hash::Bytes(look.bytes));
    }
    return;
  }
  record(ctx, lookWithTools());
}

Look Monitor::lookWithTools() {
  Look look;
  ClipboardTargets targets = options_.probe();
  if (targets.secret) {
    look.kind = Look::Kind::Secret;
    return look;
  }
  if (targets.hasImage) {
    auto bytes = options_.readImage();
    if (!bytes) {
      look.kind = Look::Kind::ImageFailed;
      look.error = bytes.error();
      return look;
    }
    look.kind = Look::Kind::Image;
    look.bytes = std::move(*bytes);
    return look;
  }
  auto text = reader_->ReadText();
  if (!text) {
    look.kind = Look::Kind::TextFailed;
    look.error = text.error();
    return look;
  }
  look.kind = text->empty() ? Look::Kind::Empty : Look::Kind::Text;
  look.bytes = std::move(*text);
  return look;
}

void Monitor::logFailure(const Look& look, std::string_view message) {
  // An owner that keeps failing is warned about once; the safety looks that follow log at DEBUG.
  // Without change events (ownership 0) the same holds for a failure that repeats itself tick
  // after tick, such as a missing clipboard tool: one WARN, then DEBUG until something changes.
  std::string failure = look.ownership != 0 ? fmt::format("owner {}", look.ownership)
                                            : fmt::format("{}: {}", message, look.error->Message());
  if (failure == warnedFailure_) {
    log_->Debug(message, {{"error", *look.error}});
    return;
  }
  warnedFailure_ = std::move(failure);
  log_->Warn(message, {{"error", *look.error}});
}

bool Monitor::record(const base::Context& ctx, Look look) {
  if (look.raced && !discardedLast_) {
    discardedLast_ = true;
    log_->Debug("clipboard changed during the look; looking again");
    return false;
  }
  discardedLast_ = false;
  switch (look.kind) {
    case Look::Kind::Empty:
      return true;
    case Look::Kind::Secret:
      log_->Debug("clipboard holds a password manager secret; not recorded");
      return true;
    case Look::Kind::TooLarge:
      logFailure(look, "clipboard content too large; not recorded");
      if (options_.skipped) {
        options_.skipped(SkippedCopy{
            look.image ? SkippedCopy::Kind::Image : SkippedCopy::Kind::Text, 0, look.limit});
      }
      return true;
    case Look::Kind::ImageFailed:
      logFailure(look, "failed to read clipboard image");
      return false;
    case Look::Kind::TextFailed: {
      logFailure(look, "clipboard read failed");
      Event event;
      event.Op = EventError;
      event.Err = *look.error;
      publish(ctx, std::move(event));
      return false;
    }
    case Look::Kind::Image: {
      warnedFailure_.clear();
      std::string hash = hash::Bytes(look.bytes);
      if (hash == LastHash()) return true;
      setLastHash(hash);
      log_->Debug("new image detected", {{"hash", hash}, {"size", look.bytes.size()}});
      Event event;
      event.Op = EventNewClip;
      event.Clip.Type = domain::ClipType::Image();
      event.Clip.Hash = std::move(hash);
      event.Clip.CreatedAt = options_.now();
      event.ImageBytes = std::move(look.bytes);
      publish(ctx, std::move(event));
      return true;
    }
    case Look::Kind::Text:
      break;
  }
  warnedFailure_.clear();
  if (look.bytes.empty()) return true;
  // A selection of white space only (a line break selected in a terminal) would be a row that
  // shows nothing; like an empty clipboard, it is not recorded and leaves the last hash alone.
  if (base::TrimSpace(look.bytes).empty()) {
    log_->Debug("clipboard holds only white space; not recorded", {{"length", look.bytes.size()}});
    return true;
  }
  std::string hash = hash::String(look.bytes);
  if (hash == LastHash()) return true;
  std::size_t length = look.bytes.size();
  domain::Clip clip = domain::NewTextClip(std::move(look.bytes), hash);
  clip.CreatedAt = options_.now();
  setLastHash(hash);
  log_->Debug("clipboard change detected",
              {{"type", clip.Type.String()}, {"hash", hash}, {"length", length}});
  Event event;
  event.Op = EventNewClip;
  event.Clip = std::move(clip);
  publish(ctx, std::move(event));
  return true;
}

void Monitor::publish(const base::Context& ctx, Event event) {
  if (ctx.Done()) return;
  EventOp op = event.Op;
  if (events_->TryPush(std::move(event))) return;
  // A closed queue means the service is gone; only a full one is worth a warning.
  if (events_->Closed()) return;
  log_->Warn("clipboard events channel full, dropping event", {{"op", String(op)}});
}

}  // namespace vellumix::clipboard
