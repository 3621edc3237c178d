#pragma once
// Work off the GUI thread with the result handed back to it: the GUI layer's one way to call the
// core, so that the GUI thread never waits for the database, a lock or a child process.
//
// THREAD-SAFETY: call RunThenPost on the GUI thread; `work` runs on a task of `tasks`, `apply` on
// the receiver's thread (the GUI thread) through its event queue.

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

}  // namespace vellumix::ui
