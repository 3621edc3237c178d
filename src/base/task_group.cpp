#include "base/task_group.h"

#include <thread>

namespace vellumix::base {

TaskGroup::TaskGroup(const Context& parent)
    : state_(std::make_shared<State>()), ctx_(Context::Background()) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
}

TaskGroup::~TaskGroup() { CancelAndWait(); }

void TaskGroup::Spawn(std::function<void(const Context&)> fn) {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    if (state_->closed) return;
    ++state_->running;
  }
  // The thread holds the shared state, never the group: it may finish after the group is gone
  // only in the instant between its notify and its return.
  std::thread([state = state_, ctx = ctx_, fn = std::move(fn)]() mutable {
    {
      // Whatever the task captured is released before the group learns that it has ended.
      auto task = std::move(fn);
      task(ctx);
    }
    std::lock_guard<std::mutex> g(state->mu);
    --state->running;
    state->cv.notify_all();
  }).detach();
}

void TaskGroup::CancelAndWait() {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->closed = true;
  }
  cancel_();
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->running == 0; });
}

int TaskGroup::Running() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->running;
}

}  // namespace vellumix::base
