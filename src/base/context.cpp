#include "base/context.h"

#include <atomic>

namespace vellumix::base {
namespace detail {

struct ContextNode;

// Cancels `child` when `parent` is cancelled: the callback a child registers on its parent's
// stop source. It runs only while the parent is being cancelled, so both are alive.
struct CancelChild {
  ContextNode* parent;
  ContextNode* child;
  void operator()() const noexcept;
};

struct ContextNode {
  std::optional<Clock::time_point> deadline;  // effective: never later than the parent's
  bool background = false;

  // 0 while running; otherwise the steady-clock time (ns since epoch, at least 1) it was cancelled.
  // Set before the stop is requested, so that whoever sees the stop sees the time too.
  std::atomic<std::int64_t> cancelledAt{0};
  std::stop_source source;

  // The link to the parent's stop source; declared last, so that it goes first: destroying it
  // waits for a cancellation of the parent that is running it on another thread, and that
  // cancellation still finds the members above.
  std::optional<std::stop_callback<CancelChild>> link;
};

namespace {

std::int64_t nowStamp() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  return ns > 0 ? ns : 1;
}

// The first cancellation wins: its time is the node's, and its thread runs the node's callbacks
// (OnDone's and the children's links, one after the other, depth first).
void cancelNode(ContextNode& node, std::int64_t stamp) {
  std::int64_t expected = 0;
  if (!node.cancelledAt.compare_exchange_strong(expected, stamp, std::memory_order_acq_rel)) {
    return;
  }
  node.source.request_stop();
}

}  // namespace

void CancelChild::operator()() const noexcept {
  cancelNode(*child, parent->cancelledAt.load(std::memory_order_acquire));
}

struct ContextAccess {
  static Context MakeContext(std::shared_ptr<ContextNode> n) { return Context(std::move(n)); }
  static CancelFunc MakeCancel(std::shared_ptr<ContextNode> n) { return CancelFunc(std::move(n)); }
  static const std::shared_ptr<ContextNode>& Node(const Context& c) { return c.node_; }
};

}  // namespace detail

void CancelFunc::operator()() const {
  if (node_) detail::cancelNode(*node_, detail::nowStamp());
}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    Release();
    callback_ = std::move(o.callback_);
  }
  return *this;
}

DoneRegistration::~DoneRegistration() { Release(); }

void DoneRegistration::Release() {
  // Destroying a std::stop_callback waits for it when it runs on another thread, and not when it
  // runs on this one (a callback that releases its own registration).
  callback_.reset();
}

Context Context::Background() {
  // Leaked on purpose: contexts may outlive static destruction in detached tasks.
  static const auto* root = new std::shared_ptr<detail::ContextNode>([] {
    auto n = std::make_shared<detail::ContextNode>();
    n->background = true;
    n->source = std::stop_source(std::nostopstate);
    return n;
  }());
  return Context(*root);
}

namespace detail {
namespace {
std::pair<Context, CancelFunc> makeChild(const std::shared_ptr<ContextNode>& parent,
                                         std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<ContextNode>();
  child->deadline = parent->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  // A parent cancelled already cancels the child here, on this thread, with the parent's time.
  if (!parent->background) {
    child->link.emplace(parent->source.get_token(), CancelChild{parent.get(), child.get()});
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
  if (node_->background || node_->cancelledAt.load(std::memory_order_acquire) != 0) return {};
  // A cancellation that comes while the callback is being registered may run it at once, on the
  // registering thread, which may hold the lock the callback takes: it is armed only once
  // registered. The caller's look at Done() after registering sees such a cancellation.
  auto armed = std::make_shared<std::atomic<bool>>(false);
  auto callback = std::make_unique<DoneRegistration::Callback>(
      node_->source.get_token(), std::function<void()>([armed, fn = std::move(fn)] {
        if (armed->load(std::memory_order_acquire)) fn();
      }));
  armed->store(true, std::memory_order_release);
  return DoneRegistration(std::move(callback));
}

std::stop_token Context::StopToken() const { return node_->source.get_token(); }

bool SleepFor(const Context& ctx, Clock::duration d) {
  std::mutex mu;
  std::condition_variable cv;
  auto until = Clock::now() + d;
  std::unique_lock<std::mutex> lock(mu);
  WaitUntil(ctx, cv, lock, until, [] { return false; });
  return !ctx.Done();
}

}  // namespace vellumix::base
