#pragma once
// TaskGroup: the owner of the popup's short-lived tasks (list loads, the delayed window move, the
// paste and hotkey-restore tasks). Each task runs on a thread of its own and receives the group's
// context; the group's owner ends them all with CancelAndWait (the destructor does so too), which
// cancels the context and waits until every task has returned. Tasks must therefore bound every
// wait by the context they are given.
//
// THREAD-SAFETY: Spawn and CancelAndWait may be called from any thread, but not from inside one
// of the group's own tasks (CancelAndWait would wait for itself).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace vellumix::ui {

class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `fn` on a new thread with the group's context. After CancelAndWait, does nothing.
  void Spawn(std::function<void(const base::Context&)> fn);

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
  base::Context ctx_;
  base::CancelFunc cancel_;
};

}  // namespace vellumix::ui
