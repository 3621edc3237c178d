#pragma once
// UniqueFd owns one file descriptor and closes it when it goes out of scope, so an early return
// cannot leak it. Close() is there for the callers that must see close's own failure (a written
// file whose last data may only fail to reach the disk at close).
//
// THREAD-SAFETY: a value type; one owner at a time, like the descriptor it holds.

#include <utility>

#include "base/error.h"

namespace vellumix::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  // The descriptor, or -1 when none is held.
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }

  // Gives the descriptor up without closing it.
  [[nodiscard]] int Release() { return std::exchange(fd_, -1); }

  // Closes what is held (its failure ignored) and holds `fd` instead.
  void Reset(int fd = -1);

  // Closes the descriptor now and reports close's failure as the bare system error, for the
  // caller to name the file. The descriptor is gone either way (Linux never keeps it after a
  // failed close). Closing nothing succeeds.
  Status Close();

 private:
  int fd_ = -1;
};

// A pipe as two owned ends, opened close-on-exec (and non-blocking when asked).
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
Result<Pipe> MakePipe(bool nonBlocking = false);

}  // namespace vellumix::base
