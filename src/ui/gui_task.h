#pragma once
// Work off the GUI thread with the result handed back to it: the GUI layer's one way to call the
// core, so that the GUI thread never waits for the database, a lock or a child process.
//
// THREAD-SAFETY: call RunThenPost and GuiActions on the GUI thread; `work` runs on a task of
// `tasks`, `apply` on the receiver's thread (the GUI thread) through its event queue.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <utility>

#include "base/context.h"
#include "base/task_group.h"

namespace vellumix::ui {

// Runs work(ctx) on a task of `tasks` under `deadline` (within the group's context), then queues
// apply(result) to `receiver`, handing it the result as an lvalue it may move from. A receiver
// destroyed in the meantime gets nothing: the call is guarded by a QPointer, and the owner of
// `tasks` must cancel and wait for them before the objects `work` uses are destroyed.
template <class Work, class Apply>
void RunThenPost(base::TaskGroup& tasks, QObject* receiver, std::chrono::milliseconds deadline,
                 Work work, Apply apply) {
  tasks.Spawn([guard = QPointer<QObject>(receiver), deadline, work = std::move(work),
               apply = std::move(apply)](const base::Context& parent) mutable {
    auto [ctx, cancel] = base::Context::WithTimeout(parent, deadline);
    auto result = work(ctx);
    cancel();
    QObject* target = guard.data();
    if (target == nullptr) return;
    QMetaObject::invokeMethod(
        target,
        [guard, apply = std::move(apply), result = std::move(result)]() mutable {
          if (guard) apply(result);
        },
        Qt::QueuedConnection);
  });
}

// The actions of one window (a paste, a save, a read of its values): work run off the GUI thread
// by RunThenPost, each counted from its start until the window has applied its result, so that
// the window and its tests can tell whether any is still out. The receiver, the window, owns this
// object: a result that comes back after it has gone is dropped with it.
class GuiActions {
 public:
  GuiActions(base::TaskGroup& tasks, QObject* receiver) : tasks_(tasks), receiver_(receiver) {}
  GuiActions(const GuiActions&) = delete;
  GuiActions& operator=(const GuiActions&) = delete;

  // Runs work(ctx) on a task under `deadline`, then apply(result) on the GUI thread.
  template <class Work, class Apply>
  void Run(std::chrono::milliseconds deadline, Work work, Apply apply) {
    ++running_;
    RunThenPost(tasks_, receiver_, deadline, std::move(work),
                [this, apply = std::move(apply)](auto& result) mutable {
                  --running_;
                  apply(result);
                });
  }

  // How many actions have started and not been applied yet.
  int Running() const { return running_; }

 private:
  base::TaskGroup& tasks_;
  QObject* receiver_;
  int running_ = 0;
};

}  // namespace vellumix::ui
