#pragma once
// TaskGroup: the owner of a component's short-lived tasks (the popup's list loads and paste
// tasks, the settings window's reads, the hotkey callbacks, the control socket's connections).
// Each task runs on a thread of a TaskPool (the process's pool unless another is given) and
// receives the group's context, a child of the context the group was made with; the group's
// owner ends them all with CancelAndWait (the destructor does so too), which cancels the context
// and waits until every task has returned. Every task spawned runs once: one still queued when
// the group is cancelled runs on the canceller's thread, with the ended context, instead of
// waiting for a thread of the pool. Tasks must therefore bound every wait by the context they are
// given (the pool's threads are shared: see task_pool.h for what a task that blocks costs the
// others).
//
// THREAD-SAFETY: Spawn and CancelAndWait may be called from any thread, but not from inside one
// of the group's own tasks (CancelAndWait would wait for itself).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/task_pool.h"

namespace vellumix::base {

class TaskGroup {
 public:
  // The tasks' context ends when `parent` ends or at CancelAndWait, whichever comes first. The
  // pool must outlive the group.
  explicit TaskGroup(const Context& parent = Context::Background(),
                     TaskPool& pool = TaskPool::Shared());
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Queues `fn` to run on the pool with the group's context. After CancelAndWait, or once the
  // pool has stopped, does nothing (`fn` is destroyed without running).
  void Spawn(std::function<void(const Context&)> fn);

  // Cancels the group's context, runs the tasks that have not started here (with the ended
  // context) and waits until every task has returned. Idempotent.
  void CancelAndWait();

  // The number of tasks queued or running.
  int Running() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    int running = 0;      // GUARDED_BY(mu)
    bool closed = false;  // GUARDED_BY(mu)
  };
  // Counts a task as ended and wakes CancelAndWait.
  static void ended(State& state);

  TaskPool& pool_;
  std::shared_ptr<State> state_;
  Context ctx_;
  CancelFunc cancel_;
};

}  // namespace vellumix::base
