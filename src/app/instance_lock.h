#pragma once
// Who becomes the running instance when several starts race.
//
// The instance holds an exclusive flock(2) on a lock file beside the control socket for its whole
// life. The kernel drops the lock when the holder's last descriptor closes, so a crashed or
// killed instance never blocks the next start, and the descriptor is close-on-exec so that no
// child (the image owner of the clipboard, xdg-open...) keeps it after the instance is gone.
// The lock is taken before the socket is created: a start that cannot take it knows that another
// process is, or is about to become, the instance, and never touches that process's socket.
//
// THREAD-SAFETY: an InstanceLock is a plain owned value; the functions may run on any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/unique_fd.h"

namespace vellumix::app {

// An exclusive lock on the lock file; released when destroyed (or when the process ends).
class InstanceLock {
 public:
  // Takes the lock without waiting. Returns std::nullopt when another open of the file holds it,
  // and the error "instance lock: open <path>: <system error>" (or "... flock ...") when the
  // file cannot be opened or locked for another reason. The file is created (mode 0600) when
  // missing and never removed: removing it would let two starts lock two different files.
  static base::Result<std::optional<InstanceLock>> TryAcquire(const std::string& path);

  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept = default;

 private:
  explicit InstanceLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
};

// What a start is to do.
enum class StartRole {
  Instance,  // this process holds the lock and goes on to become the running instance
  Done,      // another instance runs (reached, or holding the lock): exit with status 0
};

struct Claim {
  StartRole role = StartRole::Done;
  std::optional<InstanceLock> lock;  // held when role is Instance and the lock file was usable
};

// Decides the role of this start. While the lock is held elsewhere, the holder is asked through
// the socket (TryForwardToExisting's messages: "forwarding --popup to running instance" or
// "vellumix is already running"), again every 50 ms while the holder has not created its socket
// yet, and the lock is tried again in case the holder has just ended. When neither happens within
// `patience`, INFO "vellumix is already running" and Done. Holding the lock, a socket file found
// at the path is left over from an instance that is gone: DEBUG "removing stale socket" and it is
// removed. When the lock file cannot be used at all, WARN "instance lock unavailable" with
// `error`, and the socket alone decides (TryForwardToExisting).
Claim ClaimInstance(const std::string& lockPath, const std::string& socketPath, bool popup,
                    base::Logger& log,
                    std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace vellumix::app
