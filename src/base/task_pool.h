#pragma once
// TaskPool: the threads that run the program's short tasks (see TaskGroup), reused from one task
// to the next instead of a thread started and ended for each.
//
// Size: kPoolWorkers threads are kept once started; they start as the first jobs come. A job
// that blocks holds its thread until it returns; the others keep running on the rest. When a job
// is queued, or a thread takes a job while others are queued, and every thread is running a job,
// a spare thread is started for the queued ones, up to
// kPoolMaxThreads threads in all, and a spare ends after kPoolSpareIdle without work. Past that
// bound, jobs wait in the order they came for a thread to come free: a job that blocks for long
// delays others only when kPoolMaxThreads jobs block at once, which is why every task still
// bounds its waits by its context.
//
// Lifecycle: running -> stopped (Stop, or the destructor). Stop runs the jobs that have not
// started on its own thread, waits for the running ones until its context ends, and joins every
// thread that has returned. The process's pool (Shared) is stopped once the program's work is over;
// it is never destroyed before the end of the process.
//
// THREAD-SAFETY: every member may be called from any thread. Stop must not be called from one
// of the pool's own jobs.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"

namespace vellumix::base {

// The threads kept once started: a list load, a paste and a capture of the active window can
// run together, with one left over for the control socket or a hotkey.
inline constexpr int kPoolWorkers = 4;
// The most threads at once, spares included.
inline constexpr int kPoolMaxThreads = 16;
// How long a spare thread waits for work before it ends: short, so that the threads a busy
// moment added are gone again a moment later (kept for five seconds, they stayed all through a
// long run of copies and restores under load).
inline constexpr Clock::duration kPoolSpareIdle = std::chrono::seconds(1);

class TaskPool {
 public:
  struct Limits {
    int workers = kPoolWorkers;
    int maxThreads = kPoolMaxThreads;
    Clock::duration spareIdle = kPoolSpareIdle;
  };
  using Job = std::function<void()>;

  TaskPool();
  explicit TaskPool(Limits limits);
  // Stops the pool, waiting up to a few seconds for running jobs; a thread whose job is still
  // running after that is left to end on its own.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // The process's pool, used by every TaskGroup that is not given another. Made at its first use
  // and never destroyed (a job may still be ending as the process exits); the program stops it
  // once its work is over, which joins its threads.
  static TaskPool& Shared();

  // Queues `job`, tagged with `owner` (for TakeQueued). Returns false after Stop: the job is then
  // destroyed without running.
  bool Post(Job job, const void* owner = nullptr);

  // Takes the jobs tagged `owner` that have not started out of the queue and hands them to the
  // caller, in the order they were queued.
  std::vector<Job> TakeQueued(const void* owner);

  // Stops taking jobs, runs the queued ones on the calling thread, and waits until every running
  // job has returned and every thread is joined, or until `ctx` ends. True when every thread was
  // joined. Idempotent.
  bool Stop(const Context& ctx);

  // The number of threads alive (idle, starting or running a job).
  int Threads() const;

 private:
  struct Entry {
    Job job;
    const void* owner;
  };
  struct State {
    Limits limits;
    mutable std::mutex mu;
    std::condition_variable work;   // a job was queued, or the pool is stopping
    std::condition_variable ended;  // a thread ended
    std::deque<Entry> queue;        // GUARDED_BY(mu)
    int threads = 0;                // GUARDED_BY(mu): started and not yet ended
    int busy = 0;                   // GUARDED_BY(mu): running a job
    bool stopped = false;           // GUARDED_BY(mu)
    // Every thread not joined yet, and the ids of those among them that have ended.
    std::vector<std::thread> handles;       // GUARDED_BY(mu)
    std::vector<std::thread::id> finished;  // GUARDED_BY(mu)
  };
  static void work(const std::shared_ptr<State>& state, bool spare);
  // Starts a thread when jobs are queued and no thread is free for them (mu held).
  static void growIfNeeded(const std::shared_ptr<State>& state);
  // Takes the handles of the threads that have ended out of `state` (mu held) to be joined.
  static std::vector<std::thread> takeFinished(State& state);

  std::shared_ptr<State> state_;
};

}  // namespace vellumix::base
