#include "base/task_group.h"

namespace vellumix::base {

TaskGroup::TaskGroup(const Context& parent, TaskPool& pool)
    : pool_(pool), state_(std::make_shared<State>()), ctx_(Context::Background()) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
}

TaskGroup::~TaskGroup() { CancelAndWait(); }

void TaskGroup::ended(State& state) {
  std::lock_guard<std::mutex> g(state.mu);
  --state.running;
  state.cv.notify_all();
}

void TaskGroup::Spawn(std::function<void(const Context&)> fn) {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    if (state_->closed) return;
    ++state_->running;
  }
  // The job holds the shared state, never the group: it may finish after the group is gone only
  // in the instant between its notify and its return.
  const bool queued = pool_.Post(
      [state = state_, ctx = ctx_, fn = std::move(fn)]() mutable {
        {
          // Whatever the task captured is released before the group learns that it has ended.
          auto task = std::move(fn);
          task(ctx);
        }
        ended(*state);
      },
      state_.get());
  if (!queued) ended(*state_);
}

void TaskGroup::CancelAndWait() {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->closed = true;
  }
  cancel_();
  // The tasks still queued behind other groups' run here rather than wait for a thread.
  for (auto& job : pool_.TakeQueued(state_.get())) job();
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->running == 0; });
}

int TaskGroup::Running() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->running;
}

}  // namespace vellumix::base
