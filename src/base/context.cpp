#include "base/context.h"

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace vellumix::base {
namespace detail {

struct ContextNode {
  std::shared_ptr<ContextNode> parent;
  std::optional<Clock::time_point> deadline;  // effective: never later than the parent's
  bool background = false;

  // 0 while running; otherwise the steady-clock time (ns since epoch, at least 1) it was cancelled.
  std::atomic<std::int64_t> cancelledAt{0};

  std::mutex mu;
  std::condition_variable firingDone;
  std::map<std::uint64_t, std::function<void()>> callbacks;     // GUARDED_BY(mu)
  std::map<ContextNode*, std::weak_ptr<ContextNode>> children;  // GUARDED_BY(mu)
  std::uint64_t nextId = 1;                                     // GUARDED_BY(mu)
  std::thread::id firingThread;                                 // GUARDED_BY(mu)
  bool firing = false;                                          // GUARDED_BY(mu)

  ~ContextNode() {
    if (parent && !parent->background) {
      std::lock_guard<std::mutex> g(parent->mu);
      parent->children.erase(this);
    }
  }
};

namespace {

std::int64_t nowStamp() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  return ns > 0 ? ns : 1;
}

void cancelNode(const std::shared_ptr<ContextNode>& node, std::int64_t stamp) {
  std::vector<std::function<void()>> fns;
  std::vector<std::shared_ptr<ContextNode>> kids;
  {
    std::lock_guard<std::mutex> g(node->mu);
    std::int64_t expected = 0;
    if (!node->cancelledAt.compare_exchange_strong(expected, stamp)) return;
    for (auto& [id, fn] : node->callbacks) fns.push_back(std::move(fn));
    node->callbacks.clear();
    for (auto& [raw, weak] : node->children) {
      if (auto k = weak.lock()) kids.push_back(std::move(k));
    }
    node->children.clear();
    node->firing = true;
    node->firingThread = std::this_thread::get_id();
  }
  for (auto& fn : fns) fn();
  {
    std::lock_guard<std::mutex> g(node->mu);
    node->firing = false;
  }
  node->firingDone.notify_all();
  for (auto& k : kids) cancelNode(k, stamp);
}

}  // namespace

struct ContextAccess {
  static Context MakeContext(std::shared_ptr<ContextNode> n) { return Context(std::move(n)); }
  static CancelFunc MakeCancel(std::shared_ptr<ContextNode> n) { return CancelFunc(std::move(n)); }
  static const std::shared_ptr<ContextNode>& Node(const Context& c) { return c.node_; }
};

}  // namespace detail

void CancelFunc::operator()() const {
  if (node_) detail::cancelNode(node_, detail::nowStamp());
}

DoneRegistration::DoneRegistration(DoneRegistration&& o) noexcept
    : node_(std::move(o.node_)), id_(o.id_) {
  o.id_ = 0;
}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    Release();
    node_ = std::move(o.node_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

DoneRegistration::~DoneRegistration() { Release(); }

void DoneRegistration::Release() {
  if (!node_) return;
  {
    std::unique_lock<std::mutex> lock(node_->mu);
    if (node_->callbacks.erase(id_) == 0 && node_->firing &&
        node_->firingThread != std::this_thread::get_id()) {
      // The callback may be running right now: wait until it has returned.
      node_->firingDone.wait(lock, [&] { return !node_->firing; });
    }
  }
  node_.reset();
  id_ = 0;
}

Context Context::Background() {
  // Leaked on purpose: contexts may outlive static destruction in detached tasks.
  static const auto* root = new std::shared_ptr<detail::ContextNode>([] {
    auto n = std::make_shared<detail::ContextNode>();
    n->background = true;
    return n;
  }());
  return Context(*root);
}

namespace detail {
namespace {
std::pair<Context, CancelFunc> makeChild(const std::shared_ptr<ContextNode>& parent,
                                         std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<ContextNode>();
  child->parent = parent;
  child->deadline = parent->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  if (!parent->background) {
    std::lock_guard<std::mutex> g(parent->mu);
    if (auto at = parent->cancelledAt.load()) {
      child->cancelledAt.store(at);
    } else {
      parent->children.emplace(child.get(), child);
    }
  }
  return {ContextAccess::MakeContext(child), ContextAccess::MakeCancel(child)};
}
}  // namespace
}  // namespace detail

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  return detail::makeChild(parent.node_, std::nullopt);
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent,
                                                     Clock::time_point deadline) {
  return detail::makeChild(parent.node_, deadline);
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent,
                                                    Clock::duration timeout) {
  return detail::makeChild(parent.node_, Clock::now() + timeout);
}

bool Context::Done() const {
  if (node_->cancelledAt.load(std::memory_order_acquire) != 0) return true;
  return node_->deadline && Clock::now() >= *node_->deadline;
}

std::optional<Error> Context::Err() const {
  std::int64_t at = node_->cancelledAt.load(std::memory_order_acquire);
  if (node_->deadline) {
    auto deadlineStamp =
        std::chrono::duration_cast<std::chrono::nanoseconds>(node_->deadline->time_since_epoch())
            .count();
    if ((at != 0 && at >= deadlineStamp) || (at == 0 && Clock::now() >= *node_->deadline)) {
      return Error(ErrDeadlineExceeded);
    }
  }
  if (at != 0) return Error(ErrCanceled);
  return std::nullopt;
}

std::optional<Clock::time_point> Context::Deadline() const { return node_->deadline; }

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  if (node_->background) return {};
  std::lock_guard<std::mutex> g(node_->mu);
  if (node_->cancelledAt.load() != 0) return {};
  std::uint64_t id = node_->nextId++;
  node_->callbacks.emplace(id, std::move(fn));
  return DoneRegistration(node_, id);
}

bool SleepFor(const Context& ctx, Clock::duration d) {
  std::mutex mu;
  std::condition_variable cv;
  auto until = Clock::now() + d;
  std::unique_lock<std::mutex> lock(mu);
  WaitUntil(ctx, cv, lock, until, [] { return false; });
  return !ctx.Done();
}

}  // namespace vellumix::base
