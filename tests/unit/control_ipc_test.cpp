#include "control/ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace vellumix::app {
namespace {

using namespace std::chrono_literals;

int connectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The listener's ends of the connections made to the socket at `path`, as the kernel lists them
// (/proc/net/unix): each one's state, 2 while it waits to be accepted and 3 once accepted, until
// the listener closes it. An accepted end carries the address the listener was bound to, which
// may be a temporary name beginning with `path`; the listener itself is left out.
std::vector<int> listenerEnds(const std::string& path) {
  std::vector<int> states;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, name;
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> name;
    constexpr unsigned long kListening = 0x10000;  // __SO_ACCEPTCON
    if (name.rfind(path, 0) != 0 || (std::stoul(flags, nullptr, 16) & kListening) != 0) continue;
    states.push_back(std::stoi(state, nullptr, 16));
  }
  return states;
}

using ::vellumix::testing::WaitUntil;

class IPCTest : public ::testing::Test {
 protected:
  void StartServer() {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel_ = cancel;
    server_ = std::jthread([this, ctx = ctx] {
      ListenForPopupSignal(
          ctx, path_, [this] { ++shows_; }, log_.Logger());
    });
    ASSERT_TRUE(WaitUntil([&] { return base::Exists(path_); }));
  }
  void TearDown() override {
    cancel_();
    if (server_.joinable()) server_.join();
  }

  testing::TempDir dir_;
  std::string path_ = dir_.File("vellumix.sock");
  testing::LogCapture log_;
  std::atomic<int> shows_{0};
  base::CancelFunc cancel_;
  std::jthread server_;
};

TEST_F(IPCTest, CommandsAsReceived) {
  struct Case {
    std::string send;
    int shows;
    std::string logged;
  };
  const Case cases[] = {
      {"popup\n", 1, "msg=\"IPC: received popup command\""},
      {"popup", 1, "msg=\"IPC: received popup command\""},
      {"popup\r\n", 0, "cmd=\"popup\\r\""},
      {"Popup\n", 0, "cmd=Popup"},
      {"popup\n\n", 0, "msg=\"IPC: unknown command\" cmd=\"popup\\n\""},
      // Longer than 64 bytes: only the first 64 are read, never a valid command.
      {"popup" + std::string(70, ' '), 0, "msg=\"IPC: unknown command\""},
  };
  StartServer();
  for (const auto& c : cases) {
    int before = shows_;
    std::size_t logBefore = log_.Text().size();
    int fd = connectTo(path_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.send.data(), c.send.size()), static_cast<ssize_t>(c.send.size()));
    close(fd);
    ASSERT_TRUE(WaitUntil([&] {
      return log_.Text().find(c.logged, logBefore) != std::string::npos;
    })) << c.send
        << "\n"
        << log_.Text();
    EXPECT_EQ(shows_ - before, c.shows) << c.send;
  }
}

TEST_F(IPCTest, ProbeWithoutDataLogsNothingAndSilentClientDoesNotBlockOthers) {
  StartServer();
  std::size_t logBefore = log_.Text().size();
  int silent = connectTo(path_);  // says nothing and stays open
  ASSERT_GE(silent, 0);
  int probe = connectTo(path_);
  close(probe);
  int fd = connectTo(path_);
  ASSERT_EQ(write(fd, "popup\n", 6), 6);
  close(fd);
  EXPECT_TRUE(WaitUntil([&] { return shows_ == 1; }));
  // Every connection but the silent one has been read and closed (the silent one too, should it
  // have been dropped for saying nothing).
  EXPECT_TRUE(WaitUntil([&] { return listenerEnds(path_).size() <= 1; }));
  std::string after = log_.Text().substr(logBefore);
  EXPECT_EQ(after.find("unknown command"), std::string::npos) << after;
  close(silent);
}

TEST_F(IPCTest, ForwardingReachesRunningInstance) {
  StartServer();
  EXPECT_TRUE(TryForwardToExisting(path_, /*popup=*/true, *log_.Logger()));
  EXPECT_TRUE(WaitUntil([&] { return shows_ == 1; }));
  EXPECT_NE(log_.Text().find("forwarding --popup to running instance"), std::string::npos);

  EXPECT_TRUE(TryForwardToExisting(path_, /*popup=*/false, *log_.Logger()));
  EXPECT_NE(log_.Text().find("vellumix is already running"), std::string::npos);
  // The instance has read that connection and closed it.
  EXPECT_TRUE(WaitUntil([&] { return listenerEnds(path_).empty(); }));
  EXPECT_EQ(shows_, 1);
}

TEST_F(IPCTest, CancellationStopsListenerAndRemovesSocket) {
  StartServer();
  cancel_();
  server_.join();
  EXPECT_FALSE(base::Exists(path_));
  EXPECT_FALSE(TryForwardToExisting(path_, true, *log_.Logger()));
}

TEST_F(IPCTest, ListenerReturnsOnlyAfterItsConnectionTasksEnded) {
  StartServer();
  int silent = connectTo(path_);
  ASSERT_GE(silent, 0);
  // Accepted: a task now waits for this client's command.
  ASSERT_TRUE(WaitUntil([&] { return listenerEnds(path_) == std::vector<int>{3}; }));
  auto start = std::chrono::steady_clock::now();
  cancel_();
  server_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The task has closed its end: the client reads end of file at once.
  char c;
  EXPECT_EQ(recv(silent, &c, 1, MSG_DONTWAIT), 0);
  close(silent);
}

TEST_F(IPCTest, StaleSocketFileIsRemoved) {
  // A socket file nobody listens on, as a killed instance leaves behind.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  ASSERT_TRUE(base::Exists(path_));
  EXPECT_FALSE(TryForwardToExisting(path_, false, *log_.Logger()));
  EXPECT_FALSE(base::Exists(path_));
  EXPECT_NE(log_.Text().find("removing stale socket"), std::string::npos);
  // No file at all: nothing logged, nothing runs.
  std::size_t before = log_.Text().size();
  EXPECT_FALSE(TryForwardToExisting(path_, false, *log_.Logger()));
  EXPECT_EQ(log_.Text().size(), before);
}

TEST_F(IPCTest, ConnectionFromAnotherUserIsRejectedUnread) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  StartServer();
  chmod(dir_.Path().c_str(), 0755);
  chmod(path_.c_str(), 0777);
  pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    int fd = connectTo(path_);
    if (fd < 0) _exit(3);
    // The server may already have closed the connection unread: the send may fail.
    [[maybe_unused]] ssize_t n = send(fd, "popup\n", 6, MSG_NOSIGNAL);
    close(fd);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(WaitUntil([&] {
    return log_.Text().find("msg=\"IPC: rejected connection from another user\" uid=65534") !=
           std::string::npos;
  })) << log_.Text();
  EXPECT_EQ(shows_, 0);
}

// A client is told why no instance answers: none runs, or the one there is another user's, whose
// peer check would drop the connection unread (root's too) or whose file modes keep it out.
TEST_F(IPCTest, ReachInstanceTellsNotRunningFromPermissionDenied) {
  auto none = ReachInstance(path_);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(ErrNotRunning));
  EXPECT_FALSE(none.error().Is(ErrPermissionDenied));

  StartServer();
  auto mine = ReachInstance(path_);
  ASSERT_TRUE(mine.has_value()) << mine.error().Message();
  close(*mine);

  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The socket file of another user's instance.
  ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
  auto theirs = ReachInstance(path_);
  ASSERT_FALSE(theirs.has_value());
  EXPECT_TRUE(theirs.error().Is(ErrPermissionDenied));
  EXPECT_EQ(theirs.error().Message(),
            "permission denied: " + path_ + " belongs to another user (uid 65534)");
  ASSERT_EQ(chown(path_.c_str(), 0, 0), 0);

  // Another user asking this instance: by the owner when the directory lets it look, by the file
  // modes when it does not.
  for (const mode_t dirMode : {0755, 0700}) {
    SCOPED_TRACE(dirMode);
    chmod(dir_.Path().c_str(), dirMode);
    chmod(path_.c_str(), 0777);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipeFds[0]);
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      auto fd = ReachInstance(path_);
      const std::string said = fd ? "connected" : fd.error().Message();
      [[maybe_unused]] ssize_t n = write(pipeFds[1], said.data(), said.size());
      _exit(fd || !fd.error().Is(ErrPermissionDenied) ? 1 : 0);
    }
    close(pipeFds[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_EQ(said, dirMode == 0755
                        ? "permission denied: " + path_ + " belongs to another user (uid 0)"
                        : "permission denied: " + path_ + ": Permission denied");
  }
  EXPECT_EQ(shows_, 0);
}

TEST_F(IPCTest, ListenerThatCannotBeCreatedWarnsAndReturns) {
  std::string bad = dir_.File("missing-dir/vellumix.sock");
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  ListenForPopupSignal(
      ctx, bad, [] {}, log_.Logger());  // returns at once
  EXPECT_NE(log_.Text().find("could not start IPC listener (--popup forwarding disabled)"),
            std::string::npos);
  cancel_ = cancel;
}

}  // namespace
}  // namespace vellumix::app
