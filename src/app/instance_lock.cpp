/*
 * Settles a race between starts in a loop: a pass tries the lock without blocking and asks the
 * holder over the socket when the lock is held elsewhere. A lock that is won moves from TryAcquire
 * through the Claim to the caller, so the caller must keep it for as long as it is the instance. A
 * default Claim means Done.
 */
#include "app/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "control/ipc.h"

namespace vellumix::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetryEvery = 50ms;

}  // namespace

base::Result<std::optional<InstanceLock>> InstanceLock::TryAcquire(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    return std::unexpected(
        base::Error::FromErrno(errno).Wrap(fmt::format("instance lock: open {}", path)));
  }
  int rc;
  do {
    // The lock belongs to this open of the file, so a second TryAcquire in the same process is
    // refused too.
    rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    // A held lock is a success with an empty optional, so callers check the Result first and then
    // the optional.
    if (err == EWOULDBLOCK) return std::optional<InstanceLock>();
    return std::unexpected(
        base::Error::FromErrno(err).Wrap(fmt::format("instance lock: flock {}", path)));
  }
  return std::optional<InstanceLock>(InstanceLock(std::move(fd)));
}

Claim ClaimInstance(const std::string& lockPath, const std::string& socketPath, bool popup,
                    base::Logger& log, std::chrono::milliseconds patience) {
  const auto until = base::Clock::now() + patience;
  for (;;) {
    auto lock = InstanceLock::TryAcquire(lockPath);
    if (!lock) {
      log.Warn("instance lock unavailable", {{"error", lock.error()}});
      if (TryForwardToExisting(socketPath, popup, log)) return {};
      return Claim{StartRole::Instance, std::nullopt};
    }
    if (lock->has_value()) {
      // Nobody else can be listening: whatever is at the socket path is left over.
      struct stat st;
      if (::lstat(socketPath.c_str(), &st) == 0) {
        log.Debug("removing stale socket", {{"path", socketPath}});
        ::unlink(socketPath.c_str());
      }
      return Claim{StartRole::Instance, std::move(*lock)};
    }
    // Another process holds the lock; its socket may not exist yet.
    if (ForwardToRunning(socketPath, popup, log)) return {};
    // Tested after a full attempt, so zero patience still tries lock and socket once; 10 s with 50
    // ms pauses gives about 200 passes.
    if (base::Clock::now() >= until) break;
    (void)base::SleepFor(base::Context::Background(), kRetryEvery);
  }
  log.Info("vellumix is already running");
  return {};
}

}  // namespace vellumix::app
