#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "base/scope_guard.h"

namespace vellumix::base {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Each descriptor is closed exactly once, by whichever owner holds it last: a double close could
// shut a descriptor another thread has opened under the same number in between.
TEST(UniqueFdTest, ClosesOnceWhereverItWasMoved) {
  int raw = -1;
  UniqueFd outer;
  {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    raw = fd.Get();
    UniqueFd moved(std::move(fd));
    EXPECT_FALSE(fd.Valid());
    outer = std::move(moved);
  }
  EXPECT_TRUE(isOpen(raw)) << "closed by a moved-from owner";
  outer.Reset();
  EXPECT_FALSE(isOpen(raw));

  UniqueFd released(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int kept = released.Release();
  released.Reset();
  EXPECT_TRUE(isOpen(kept)) << "Release must give the descriptor up";
  ::close(kept);
}

TEST(UniqueFdTest, CloseReportsAFailedCloseAndEmptyCloseSucceeds) {
  UniqueFd none;
  EXPECT_TRUE(none.Close());

  // A number nobody holds fails with EBADF, which Close must report rather than swallow.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  UniqueFd stale(fds[0]);
  Status st = stale.Close();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Errno(), EBADF);
  EXPECT_FALSE(stale.Valid());
}

TEST(UniqueFdTest, MakePipeCarriesBytesAndIsCloseOnExec) {
  auto pipe = MakePipe(/*nonBlocking=*/true);
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(::fcntl(pipe->read.Get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(pipe->write.Get(), F_GETFL) & O_NONBLOCK);
  char c = 0;
  EXPECT_EQ(::read(pipe->read.Get(), &c, 1), -1) << "a non-blocking read of an empty pipe";
  ASSERT_EQ(::write(pipe->write.Get(), "x", 1), 1);
  ASSERT_EQ(::read(pipe->read.Get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
}

TEST(ScopeGuardTest, RunsOnEveryWayOutUnlessDismissed) {
  int runs = 0;
  auto leave = [&](bool early, bool dismiss) {
    ScopeGuard guard([&] { ++runs; });
    if (early) return;
    if (dismiss) guard.Dismiss();
  };
  leave(/*early=*/true, /*dismiss=*/false);
  leave(/*early=*/false, /*dismiss=*/false);
  EXPECT_EQ(runs, 2);
  leave(/*early=*/false, /*dismiss=*/true);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace vellumix::base
