#pragma once
// ScopeGuard runs a clean-up when it goes out of scope, unless Dismiss() was called: for the
// undo steps of a function with several ways out (a temporary file to unlink when a later step
// fails, say).
//
//   base::ScopeGuard removeTmp([&] { ::unlink(tmp.c_str()); });
//   ... steps that may return early ...
//   removeTmp.Dismiss();  // the file was renamed into place; keep it
//
// THREAD-SAFETY: a local value; the clean-up runs on the thread that leaves the scope.

#include <utility>

namespace vellumix::base {

template <typename F>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(F cleanup) : cleanup_(std::move(cleanup)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (armed_) cleanup_();
  }

  void Dismiss() { armed_ = false; }

 private:
  F cleanup_;
  bool armed_ = true;
};

}  // namespace vellumix::base
