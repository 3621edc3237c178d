#include "clipboard/monitor.h"

#include <cstdio>
#include <cstdlib>

#include "hash/hash.h"

namespace vellumix::clipboard {
namespace {

[[noreturn]] void programmingError(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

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
    programmingError("clipboard: monitor interval must be positive");
  }
  if (log == nullptr) programmingError("clipboard: monitor requires a non-nil logger");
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
      options_(std::move(options)),
      lastHash_(std::make_shared<const std::string>()) {}

Monitor::~Monitor() { Wait(); }

void Monitor::Start(const base::Context& ctx) {
  if (started_.exchange(true)) return;
  task_ = std::jthread([this, ctx] { run(ctx); });
}

void Monitor::Wait() {
  if (task_.joinable()) task_.join();
}

void Monitor::SuppressNext() { suppressNext_.store(true); }

std::string Monitor::LastHash() const { return *lastHash_.load(); }

void Monitor::MarkReported(std::string hash) { setLastHash(std::move(hash)); }

void Monitor::setLastHash(std::string hash) {
  lastHash_.store(std::make_shared<const std::string>(std::move(hash)));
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
  log_->Info("clipboard monitor started", {{"interval", interval_}});
  // A periodic timer: the first tick one interval after the start. Ticks never overlap; when a
  // tick overran, one tick follows at once (as a ticker keeps one pending tick) and the rest of
  // the missed ones are dropped.
  auto next = base::Clock::now() + interval_;
  while (base::SleepFor(ctx, next - base::Clock::now())) {
    tick(ctx);
    next += interval_;
    auto now = base::Clock::now();
    if (next < now) next = now;
  }
  watch_.reset();
  log_->Info("clipboard monitor stopped");
}

void Monitor::tick(const base::Context& ctx) {
  // The gate opens with the first tick, on the task that uses it, before the first look.
  if (!watchOpened_) {
    watchOpened_ = true;
    openWatch();
  }
  if (suppressNext_.exchange(false)) {
    log_->Debug("clipboard tick skipped (self-write suppression)");
    // The skipped tick leaves pending change events alone, and the next one looks anyway: the
    // restored content may differ from what was last reported.
    mustLook_ = true;
    return;
  }
  if (watch_ != nullptr) {
    switch (watch_->Poll()) {
      case ChangeWatch::State::Quiet:
        if (!mustLook_) return;
        break;
      case ChangeWatch::State::Changed:
        break;
      case ChangeWatch::State::Broken:
        log_->Warn("clipboard change events unavailable, polling with tools",
                   {{"error", watch_->Problem()}});
        watch_.reset();
        break;
    }
  }
  mustLook_ = !look(ctx);
}

bool Monitor::look(const base::Context& ctx) {
  ClipboardTargets targets = options_.probe();
  if (targets.secret) {
    log_->Debug("clipboard holds a password manager secret; not recorded");
    return true;
  }
  if (targets.hasImage) {
    auto bytes = options_.readImage();
    if (!bytes) {
      reportReadProblem("failed to read clipboard image", bytes.error());
      return false;
    }
    readProblem_.clear();
    if (changedDuringLook()) return false;
    std::string hash = hash::Bytes(*bytes);
    if (hash == LastHash()) return true;
    setLastHash(hash);
    log_->Debug("new image detected", {{"hash", hash}, {"size", bytes->size()}});
    Event event;
    event.Op = EventNewClip;
    event.Clip.Type = domain::ClipType::Image();
    event.Clip.Hash = std::move(hash);
    event.Clip.CreatedAt = domain::Time::Now();
    event.ImageBytes = std::move(*bytes);
    publish(ctx, std::move(event));
    return true;
  }

  auto text = reader_->ReadText();
  if (!text) {
    reportReadProblem("clipboard read failed", text.error());
    Event event;
    event.Op = EventError;
    event.Err = text.error();
    publish(ctx, std::move(event));
    return false;
  }
  readProblem_.clear();
  if (changedDuringLook()) return false;
  if (text->empty()) return true;
  std::string hash = hash::String(*text);
  if (hash == LastHash()) return true;
  std::size_t length = text->size();
  domain::Clip clip = domain::NewTextClip(std::move(*text), hash);
  setLastHash(hash);
  log_->Debug("clipboard change detected",
              {{"type", clip.Type.String()}, {"hash", hash}, {"length", length}});
  Event event;
  event.Op = EventNewClip;
  event.Clip = std::move(clip);
  publish(ctx, std::move(event));
  return true;
}

void Monitor::reportReadProblem(std::string_view msg, const base::Error& err) {
  std::string problem = std::string(msg) + '\n' + err.Message();
  if (problem == readProblem_) {
    log_->Debug(msg, {{"error", err}});
    return;
  }
  log_->Warn(msg, {{"error", err}});
  readProblem_ = std::move(problem);
}

bool Monitor::changedDuringLook() {
  if (watch_ == nullptr) return false;
  if (discardedLast_ || watch_->Poll() != ChangeWatch::State::Changed) {
    discardedLast_ = false;
    return false;
  }
  discardedLast_ = true;
  log_->Debug("clipboard changed during the look; looking again");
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
