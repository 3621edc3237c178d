#include "base/process.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/matchers.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace vellumix::base {
namespace {

using namespace std::chrono_literals;
using testing::ErrorIs;

// Counts our children that have ended but not been reaped.
int zombies() {
  int n = 0;
  siginfo_t info{};
  while (true) {
    info.si_pid = 0;
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) break;
    ++n;
    break;  // one is enough to know
  }
  return n;
}

TEST(ProcessRunTest, CollectsOutputStatusAndStdin) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string out, err;
    int code;
  };
  const Case cases[] = {
      {"true", {}, std::nullopt, "", "", 0},
      {"false", {}, std::nullopt, "", "", 1},
      {"cat", {}, std::string("hello\nworld"), "hello\nworld", "", 0},
      {"cat", {}, std::nullopt, "", "", 0},  // stdin is /dev/null: cat ends at once
      {"sh", {"-c", "printf out; printf err >&2; exit 3"}, std::nullopt, "out", "err", 3},
  };
  for (const auto& c : cases) {
    RunOptions opts;
    opts.stdinData = c.input;
    auto r = base::Run(c.program, c.args, opts);
    ASSERT_TRUE(r.has_value()) << c.program << ": " << r.error().Message();
    EXPECT_EQ(r->out, c.out) << c.program;
    EXPECT_EQ(r->err, c.err) << c.program;
    EXPECT_EQ(r->exitCode, c.code) << c.program;
  }
  EXPECT_EQ(zombies(), 0);
}

TEST(ProcessRunTest, ExitErrorReadsAsExitStatus) {
  auto r = base::Run("sh", {"-c", "exit 2"});
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->ExitError().has_value());
  EXPECT_EQ(r->ExitError()->Message(), "exit status 2");
  auto ok = base::Run("true", {});
  EXPECT_FALSE(ok->ExitError().has_value());
}

TEST(ProcessRunTest, MegabytesOnBothPipesAndStdinDoNotDeadlock) {
  // 4 MiB in, echoed to stdout and stderr at once: any pipe left unread would block the child.
  std::string input(4 << 20, 'x');
  RunOptions opts;
  opts.stdinData = input;
  opts.timeout = 60s;
  auto r = base::Run("sh", {"-c", "tee /dev/stderr"}, opts);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->out.size(), input.size());
  EXPECT_EQ(r->err.size(), input.size());
  EXPECT_EQ(r->exitCode, 0);
}

TEST(ProcessRunTest, MissingProgramReportsNotFound) {
  auto r = base::Run("vellumix-no-such-tool", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrExecNotFound));
  EXPECT_EQ(r.error().Message(),
            "exec: \"vellumix-no-such-tool\": executable file not found in $PATH");
}

TEST(ProcessRunTest, TimeLimitKillsAndReaps) {
  RunOptions opts;
  opts.timeout = 100ms;
  auto start = Clock::now();
  auto r = base::Run("sleep", {"30"}, opts);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->termSignal, SIGKILL);
  EXPECT_EQ(r->ExitError()->Message(), "signal: killed");
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(zombies(), 0);
}

TEST(ProcessRunTest, CancelledContextKillsChild) {
  // The cancel lands while the child runs: the child marks its start with a file before it
  // turns into the long sleep, and the canceller waits for that mark.
  testing::TempDir dir;
  const std::string started = dir.File("started");
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  RunOptions opts;
  opts.ctx = ctx;
  bool sawStart = false;
  std::thread canceller([&, c = cancel] {
    sawStart = static_cast<bool>(
        testing::WaitUntil([&] { return ::access(started.c_str(), F_OK) == 0; }, 10s));
    c();
  });
  auto start = Clock::now();
  auto r = base::Run("sh", {"-c", "touch \"$0\"; exec sleep 30", started}, opts);
  canceller.join();
  EXPECT_TRUE(sawStart) << "the child never marked its start";
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->termSignal, SIGKILL);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(zombies(), 0);
}

TEST(ProcessRunTest, ContextEndedBeforeTheStartKillsTheChild) {
  // The context's wake-up never fires for a context that has already ended: the child must be
  // killed all the same rather than left to run to its own end.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  RunOptions opts;
  opts.ctx = ctx;
  auto r = base::Run("sleep", {"3"}, opts);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->termSignal, SIGKILL);
  EXPECT_EQ(zombies(), 0);
}

TEST(ProcessRunTest, BackgroundGrandchildHoldingPipesDoesNotHang) {
  // Like a tool that forks into the background: the direct child exits at once while its
  // own child keeps stdout open.
  auto start = Clock::now();
  auto r = base::Run("sh", {"-c", "echo first; sleep 5 & exit 0"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->out, "first\n");
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(ProcessRunTest, NoDescriptorLeaksIntoChild) {
  // Open a descriptor without close-on-exec; the child must still see only 0, 1, 2 (and the
  // descriptor ls uses to read the directory).
  int fd = dup(1);
  auto r = base::Run("ls", {"/proc/self/fd"});
  close(fd);
  ASSERT_TRUE(r.has_value());
  int count = 0;
  for (char c : r->out) count += c == '\n';
  EXPECT_LE(count, 4) << r->out;
}

TEST(ProcessRunTest, EnvironmentOverrides) {
  RunOptions opts;
  opts.env = {"VX_TEST_VALUE=abc"};
  auto r = base::Run("sh", {"-c", "printf %s \"$VX_TEST_VALUE\""}, opts);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "abc");
}

TEST(ChildTest, LongLivedChildKilledFromAnotherThreadIsReaped) {
  auto child = Child::Start("sh", {"-c", "cat >/dev/null; sleep 30"}, std::string(1 << 20, 'a'));
  ASSERT_TRUE(child.has_value()) << child.error().Message();
  auto& c = *child;
  EXPECT_FALSE(c->Exited());
  std::thread killer([&] { c->Kill(); });
  killer.join();
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10s);
  EXPECT_TRUE(c->Wait(ctx));
  EXPECT_TRUE(c->Exited());
  c->Kill();  // harmless after the end
  EXPECT_EQ(zombies(), 0);
}

TEST(ChildTest, ChildThatEndsByItselfIsReaped) {
  auto child = Child::Start("cat", {}, "data");
  ASSERT_TRUE(child.has_value());
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10s);
  EXPECT_TRUE((*child)->Wait(ctx));
  EXPECT_EQ(zombies(), 0);
}

TEST(ChildTest, DestructorKillsAndReaps) {
  pid_t pid;
  {
    auto child = Child::Start("sleep", {"30"}, "");
    ASSERT_TRUE(child.has_value());
    pid = (*child)->Pid();
  }
  EXPECT_NE(kill(pid, 0), 0);  // gone, and reaped
}

TEST(ChildTest, MissingProgram) {
  EXPECT_THAT(Child::Start("vellumix-no-such-tool", {}, ""), ErrorIs(ErrExecNotFound));
}

}  // namespace
}  // namespace vellumix::base
