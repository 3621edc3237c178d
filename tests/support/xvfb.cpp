#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/wait_for.h"

namespace vellumix::testing {
namespace {

// Starts argv with stdout going to `outFd` (or /dev/null when -1); returns the pid or -1.
pid_t spawn(std::vector<std::string> argv, int outFd, const std::string& display, int keepFd = -1) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(outFd >= 0 ? outFd : devnull, 1);
  dup2(devnull, 2);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != keepFd) close(fd);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// Reads one line from fd within `timeout`.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count());
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) break;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(2))) {
    pid = -1;
    return;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

XvfbServer::XvfbServer() : XvfbServer(Options{}) {}

XvfbServer::XvfbServer(Options options) {
  int fds[2];
  if (pipe(fds) != 0) {
    problem_ = "pipe failed";
    return;
  }
  xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", options.screen,
                 "-nolisten", "tcp", "-noreset"},
                -1, "", fds[1]);
  close(fds[1]);
  std::string number = readLine(fds[0], std::chrono::seconds(10));
  close(fds[0]);
  if (number.empty()) {
    problem_ = "Xvfb did not start (is the xvfb package installed?)";
    stop(xvfb_);
    return;
  }
  display_ = ":" + number;

  if (options.sessionBus) {
    int bfds[2];
    if (pipe(bfds) == 0) {
      bus_ =
          spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, bfds[1], display_);
      close(bfds[1]);
      busAddress_ = readLine(bfds[0], std::chrono::seconds(10));
      close(bfds[0]);
    }
    if (busAddress_.empty()) {
      problem_ = "dbus-daemon did not start";
      return;
    }
  }
  if (options.windowManager) {
    wm_ = spawn({"openbox"}, -1, display_);
    // Give the window manager a moment to take over the root window. FIXME: openbox announces
    // itself (_NET_SUPPORTING_WM_CHECK) before it has finished starting, and the focus test then
    // reads no active window; a condition that means "startup done" is still missing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ok_ = true;
}

XvfbServer::~XvfbServer() {
  stop(wm_);
  stop(bus_);
  stop(xvfb_);
}

}  // namespace vellumix::testing
