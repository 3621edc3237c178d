#include "base/task_pool.h"

#include <algorithm>
#include <utility>

namespace vellumix::base {

namespace {

// How long the destructor waits for running jobs.
constexpr auto kStopWait = std::chrono::seconds(2);

}  // namespace

TaskPool::TaskPool() : TaskPool(Limits{}) {}

TaskPool::TaskPool(Limits limits) : state_(std::make_shared<State>()) {
  limits.workers = std::max(1, limits.workers);
  limits.maxThreads = std::max(limits.workers, limits.maxThreads);
  state_->limits = limits;
}

TaskPool::~TaskPool() {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kStopWait);
  if (Stop(ctx)) return;
  // The threads still running a job hold the state; they end on their own.
  std::lock_guard<std::mutex> g(state_->mu);
  for (auto& t : state_->handles) t.detach();
  state_->handles.clear();
}

TaskPool& TaskPool::Shared() {
  static auto* pool = new TaskPool();
  return *pool;
}

std::vector<std::thread> TaskPool::takeFinished(State& state) {
  std::vector<std::thread> done;
  if (state.finished.empty()) return done;
  auto ended = [&](const std::thread& t) {
    return std::find(state.finished.begin(), state.finished.end(), t.get_id()) !=
           state.finished.end();
  };
  for (auto it = state.handles.begin(); it != state.handles.end();) {
    if (ended(*it)) {
      done.push_back(std::move(*it));
      it = state.handles.erase(it);
    } else {
      ++it;
    }
  }
  state.finished.clear();
  return done;
}

void TaskPool::growIfNeeded(const std::shared_ptr<State>& state) {
  const Limits& limits = state->limits;
  if (state->queue.empty()) return;
  // A thread for the queued jobs when fewer than the kept ones run, or when every thread is busy
  // with a job of its own (see the header: a blocked job must not hold up the others).
  const bool start = state->threads < limits.workers ||
                     (state->busy == state->threads && state->threads < limits.maxThreads);
  if (!start) return;
  const bool spare = state->threads >= limits.workers;
  ++state->threads;
  state->handles.emplace_back([state, spare] { work(state, spare); });
}

void TaskPool::work(const std::shared_ptr<State>& state, bool spare) {
  std::unique_lock<std::mutex> lock(state->mu);
  auto ready = [&] { return state->stopped || !state->queue.empty(); };
  for (;;) {
    if (spare) {
      if (!state->work.wait_for(lock, state->limits.spareIdle, ready)) break;
    } else {
      state->work.wait(lock, ready);
    }
    if (state->queue.empty()) break;  // stopped
    Job job = std::move(state->queue.front().job);
    state->queue.pop_front();
    ++state->busy;
    // The jobs behind this one were queued while this thread was free: they get one of their
    // own if this job is going to hold it.
    growIfNeeded(state);
    lock.unlock();
    job();
    // Whatever the job captured is released before the thread counts as free again.
    job = nullptr;
    lock.lock();
    --state->busy;
  }
  --state->threads;
  state->finished.push_back(std::this_thread::get_id());
  state->ended.notify_all();
}

bool TaskPool::Post(Job job, const void* owner) {
  std::vector<std::thread> reaped;
  bool queued = false;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    if (!state_->stopped) {
      queued = true;
      state_->queue.push_back({std::move(job), owner});
      reaped = takeFinished(*state_);
      growIfNeeded(state_);
    }
  }
  for (auto& t : reaped) t.join();
  // A job refused after Stop is destroyed here, outside the pool's lock.
  if (!queued) return false;
  state_->work.notify_one();
  return true;
}

std::vector<TaskPool::Job> TaskPool::TakeQueued(const void* owner) {
  std::vector<Job> taken;
  std::lock_guard<std::mutex> g(state_->mu);
  auto& q = state_->queue;
  for (auto it = q.begin(); it != q.end();) {
    if (it->owner == owner) {
      taken.push_back(std::move(it->job));
      it = q.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

bool TaskPool::Stop(const Context& ctx) {
  std::deque<Entry> queued;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->stopped = true;
    queued.swap(state_->queue);
  }
  state_->work.notify_all();
  // Every job queued runs once, as its owner expects (a task group counts on it).
  for (Entry& e : queued) {
    e.job();
    e.job = nullptr;
  }
  std::vector<std::thread> reaped;
  bool all = false;
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    all = WaitUntil(ctx, state_->ended, lock, [&] { return state_->threads == 0; });
    reaped = takeFinished(*state_);
  }
  for (auto& t : reaped) t.join();
  return all;
}

int TaskPool::Threads() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->threads;
}

}  // namespace vellumix::base
