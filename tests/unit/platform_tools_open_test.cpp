#include "platform/tools/open.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/fs.h"
#include "support/matchers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace vellumix::tools {
namespace {

using ::vellumix::testing::ErrorMessage;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::ScopedEnv;
using ::vellumix::testing::TempDir;
using ::vellumix::testing::WaitUntil;

// A fake xdg-open first (and alone) on PATH.
class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.File("bin");
    ASSERT_THAT(base::MkdirAll(bin_, 0755), IsOk());
    env_.Set("PATH", bin_);
  }
  void writeTool(const std::string& body) {
    ASSERT_THAT(base::WriteFileAtomic(bin_ + "/xdg-open", "#!/bin/sh\n" + body + "\n", 0755),
                IsOk());
  }

  TempDir dir_;
  ScopedEnv env_;
  std::string bin_;
};

TEST_F(OpenTest, PassesThePathAsOneArgumentAndWaitsForTheEnd) {
  const std::string record = dir_.File("args");
  // Written after a pause: the call returns only once xdg-open has ended.
  writeTool("sleep 0.2; printf '%s|' \"$#\" \"$@\" > '" + record + "'; exit 3");
  const std::string path = dir_.File("my data; $(rm -rf x)");
  ASSERT_THAT(OpenWithDefaultApp(base::Context::Background(), path), IsOk())
      << "the exit status is xdg-open's own business";
  EXPECT_EQ(base::ReadFile(record).value_or("<none>"), "1|" + path + "|");
}

TEST_F(OpenTest, AMissingXdgOpenIsTheError) {
  EXPECT_THAT(OpenWithDefaultApp(base::Context::Background(), "/tmp"),
              ErrorMessage("exec: \"xdg-open\": executable file not found in $PATH"));
}

TEST_F(OpenTest, AnEndedContextStopsAnXdgOpenThatHangs) {
  const std::string pidFile = dir_.File("pid");
  writeTool("echo $$ > '" + pidFile + "'; exec sleep 600");
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    // Cancels once the fake has started and written its whole pid (the file exists a moment
    // before the pid is in it), or after 10 s, when the test fails.
    EXPECT_TRUE(WaitUntil([&] {
      auto text = base::ReadFile(pidFile);
      return text && text->ends_with('\n');
    }));
    cancel();
  });
  EXPECT_THAT(OpenWithDefaultApp(ctx, "/tmp"), IsOk());
  canceller.join();
  const int pid = std::stoi(base::ReadFile(pidFile).value_or("0"));
  ASSERT_GT(pid, 0);
  // Reaped, not merely signalled: no process of that id is left.
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace vellumix::tools
