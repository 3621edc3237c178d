#pragma once
// TaskGroup: the owner of a component's short-lived tasks (the popup's list loads and paste
// tasks, the settings window's reads, the hotkey callbacks, the control socket's connections).
// Each task runs on a thread of its own and receives the group's context, a child of the context
// the group was made with; the group's owner ends them all with CancelAndWait (the destructor does
// so too), which cancels the context and waits until every task has returned. Tasks must
// therefore bound every wait by the context they are given.
//
// THREAD-SAFETY: Spawn and CancelAndWait may be called from any thread, but not from inside one
// of the group's own tasks (CancelAndWait would wait for itself).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace vellumix::base {

class TaskGroup {
 public:
  // The tasks' context ends when `parent` ends or at CancelAndWait, whichever comes first.
  explicit TaskGroup(const Context& parent = Context::Background());
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `fn` on a new thread with the group's context. After CancelAndWait, does nothing.
  void Spawn(std::function<void(const Context&)> fn);

  // Cancels the group's context and waits until every task has returned. Idempotent.
  void CancelAndWait();

  // The number of tasks still running.
  int Running() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    int running = 0;      // GUARDED_BY(mu)
    bool closed = false;  // GUARDED_BY(mu)
  };
  std::shared_ptr<State> state_;
  Context ctx_;
  CancelFunc cancel_;
};

}  // namespace vellumix::base
