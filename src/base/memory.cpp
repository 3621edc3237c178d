#include "base/memory.h"

#include <malloc.h>

#include <algorithm>

namespace vellumix::base {

namespace {

// The installed MemoryGiveBack; the lock keeps it from going while GiveBackSoon uses it.
std::mutex installedMu;
MemoryGiveBack* installed = nullptr;  // GUARDED_BY(installedMu)

}  // namespace

void TuneAllocator() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kBigBufferBytes));
  ::mallopt(M_ARENA_MAX, kMallocArenas);
}

void GiveBackSoon() {
  std::lock_guard<std::mutex> g(installedMu);
  if (installed != nullptr) installed->Soon();
}

MemoryGiveBack::MemoryGiveBack(const Context& ctx,
                               std::function<void(const Context&)> releaseCaches)
    : MemoryGiveBack(ctx, std::move(releaseCaches), Timing{}) {}

MemoryGiveBack::MemoryGiveBack(const Context& ctx,
                               std::function<void(const Context&)> releaseCaches, Timing timing)
    : releaseCaches_(std::move(releaseCaches)), timing_(timing), ctx_(Context::Background()) {
  auto [own, cancel] = Context::WithCancel(ctx);
  ctx_ = own;
  cancel_ = cancel;
  task_ = std::jthread([this] { run(); });
  std::lock_guard<std::mutex> g(installedMu);
  installed = this;
}

MemoryGiveBack::~MemoryGiveBack() {
  {
    std::lock_guard<std::mutex> g(installedMu);
    if (installed == this) installed = nullptr;
  }
  cancel_();
  if (task_.joinable()) task_.join();
}

void MemoryGiveBack::Soon() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    last_ = Clock::now();
    if (!first_) {
      first_ = last_;
      wake = true;
    }
  }
  // Only the first request of a spell wakes the task; the later ones move the time it waits for,
  // which it reads when its wait ends.
  if (wake) cv_.notify_all();
}

bool MemoryGiveBack::Pending() const {
  std::lock_guard<std::mutex> g(mu_);
  return first_.has_value();
}

int MemoryGiveBack::Count() const {
  std::lock_guard<std::mutex> g(mu_);
  return count_;
}

void MemoryGiveBack::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Asleep until a spell starts.
    if (!WaitUntil(ctx_, cv_, lock, [&] { return first_.has_value(); })) return;
    for (;;) {
      const Clock::time_point due = std::min(last_ + timing_.quiet, *first_ + timing_.latest);
      if (Clock::now() >= due) break;
      WaitUntil(ctx_, cv_, lock, due, [] { return false; });
      if (ctx_.Done()) return;
    }
    first_.reset();
    lock.unlock();
    if (releaseCaches_) {
      auto [ctx, cancel] = Context::WithTimeout(ctx_, timing_.latest);
      releaseCaches_(ctx);
    }
    ::malloc_trim(0);
    lock.lock();
    ++count_;
  }
}

}  // namespace vellumix::base
