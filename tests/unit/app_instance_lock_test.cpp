#include "app/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "control/ipc.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace vellumix::app {
namespace {

using namespace std::chrono_literals;
using ::vellumix::testing::WaitUntil;

// Tells when a file opened by someone else has been closed again, as each try of a claim opens
// the lock file and closes it when it finds the lock held (the holder keeps its own open).
class CloseWatch {
 public:
  explicit CloseWatch(const std::string& path) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_CLOSE), 0) << path;
  }
  ~CloseWatch() { close(fd_); }
  CloseWatch(const CloseWatch&) = delete;
  CloseWatch& operator=(const CloseWatch&) = delete;

  // Waits until the file has been closed (once or more) since the last call.
  ::testing::AssertionResult Closed() {
    return WaitUntil([&] {
      alignas(inotify_event) char events[4096];
      return read(fd_, events, sizeof events) > 0;
    });
  }

 private:
  int fd_;
};

class InstanceLockTest : public ::testing::Test {
 protected:
  // A socket file nobody listens on, as a killed instance leaves behind.
  void leaveStaleSocket() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sockPath_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }

  testing::TempDir dir_;
  std::string lockPath_ = dir_.File("vellumix.lock");
  std::string sockPath_ = dir_.File("vellumix.sock");
  testing::LogCapture log_;
};

TEST_F(InstanceLockTest, OneHolderAtATimeUntilReleased) {
  auto first = InstanceLock::TryAcquire(lockPath_);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_TRUE(first->has_value());
  // A second open of the same file, as a second start makes, finds it held.
  auto second = InstanceLock::TryAcquire(lockPath_);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());

  // Moving keeps the lock held; destroying the holder releases it.
  std::optional<InstanceLock> moved = std::move(*first);
  first->reset();
  auto third = InstanceLock::TryAcquire(lockPath_);
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->has_value());
  moved.reset();
  auto fourth = InstanceLock::TryAcquire(lockPath_);
  ASSERT_TRUE(fourth.has_value());
  EXPECT_TRUE(fourth->has_value());
}

TEST_F(InstanceLockTest, KilledHolderReleasesTheLock) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    auto lock = InstanceLock::TryAcquire(lockPath_);
    char c = lock && lock->has_value() ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');
  auto whileAlive = InstanceLock::TryAcquire(lockPath_);
  ASSERT_TRUE(whileAlive.has_value());
  EXPECT_FALSE(whileAlive->has_value());

  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  auto afterKill = InstanceLock::TryAcquire(lockPath_);
  ASSERT_TRUE(afterKill.has_value());
  EXPECT_TRUE(afterKill->has_value());
}

TEST_F(InstanceLockTest, ChildProcessesDoNotKeepTheLock) {
  auto lock = InstanceLock::TryAcquire(lockPath_);
  ASSERT_TRUE(lock && lock->has_value());
  // A long-lived child started while the lock is held, as the clipboard's image owner is.
  auto child = base::Child::Start("sleep", {"30"}, "");
  ASSERT_TRUE(child.has_value()) << child.error().Message();
  lock->reset();
  auto again = InstanceLock::TryAcquire(lockPath_);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value()) << "the child inherited the lock";
  (*child)->Kill();
}

TEST_F(InstanceLockTest, UnusableLockFileIsAnError) {
  auto lock = InstanceLock::TryAcquire(dir_.File("missing-dir/vellumix.lock"));
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().Message().rfind("instance lock: open " + dir_.File("missing-dir"), 0), 0u)
      << lock.error().Message();
}

TEST_F(InstanceLockTest, FreeLockMakesTheInstanceAndClearsAStaleSocket) {
  leaveStaleSocket();
  Claim claim = ClaimInstance(lockPath_, sockPath_, false, *log_.Logger(), 0ms);
  EXPECT_EQ(claim.role, StartRole::Instance);
  ASSERT_TRUE(claim.lock.has_value());
  EXPECT_FALSE(base::Exists(sockPath_));
  EXPECT_NE(log_.Text().find("msg=\"removing stale socket\""), std::string::npos) << log_.Text();
  // It holds the lock: the next claim does not become the instance.
  testing::LogCapture other;
  EXPECT_EQ(ClaimInstance(lockPath_, sockPath_, false, *other.Logger(), 0ms).role, StartRole::Done);
}

// The holder has not created its socket yet (or never will): the other start waits a while,
// leaves the holder's path alone, and never becomes a second instance.
TEST_F(InstanceLockTest, HeldLockWithoutSocketEndsAsAlreadyRunning) {
  auto held = InstanceLock::TryAcquire(lockPath_);
  ASSERT_TRUE(held && held->has_value());
  leaveStaleSocket();
  Claim claim = ClaimInstance(lockPath_, sockPath_, true, *log_.Logger(), 200ms);
  EXPECT_EQ(claim.role, StartRole::Done);
  EXPECT_FALSE(claim.lock.has_value());
  EXPECT_TRUE(base::Exists(sockPath_)) << "a start that does not hold the lock removed the socket";
  EXPECT_NE(log_.Text().find("msg=\"vellumix is already running\""), std::string::npos)
      << log_.Text();
}

TEST_F(InstanceLockTest, HeldLockForwardsOnceTheHolderListens) {
  auto held = InstanceLock::TryAcquire(lockPath_);
  ASSERT_TRUE(held && held->has_value());
  std::atomic<int> shows{0};
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::jthread server;
  // The holder starts listening only after the claim has found the lock held.
  CloseWatch tries(lockPath_);
  std::jthread starter([&, ctx = ctx] {
    EXPECT_TRUE(tries.Closed());
    server = std::jthread([&, ctx] {
      testing::LogCapture serverLog;
      ListenForPopupSignal(
          ctx, sockPath_, [&] { ++shows; }, serverLog.Logger());
    });
  });
  Claim claim = ClaimInstance(lockPath_, sockPath_, true, *log_.Logger(), 10s);
  EXPECT_EQ(claim.role, StartRole::Done);
  EXPECT_TRUE(WaitUntil([&] { return shows == 1; }));
  EXPECT_NE(log_.Text().find("forwarding --popup to running instance"), std::string::npos)
      << log_.Text();
  starter.join();
  cancel();
}

// The holder ends while another start waits: that start takes over.
TEST_F(InstanceLockTest, LockReleasedWhileWaitingMakesTheInstance) {
  auto held = InstanceLock::TryAcquire(lockPath_);
  ASSERT_TRUE(held && held->has_value());
  CloseWatch tries(lockPath_);
  std::jthread release([&] {
    EXPECT_TRUE(tries.Closed());  // the claim has found the lock held
    held->reset();
  });
  Claim claim = ClaimInstance(lockPath_, sockPath_, false, *log_.Logger(), 10s);
  EXPECT_EQ(claim.role, StartRole::Instance);
  EXPECT_TRUE(claim.lock.has_value());
}

}  // namespace
}  // namespace vellumix::app
