#include "control/ipc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/scope_guard.h"
#include "base/task_group.h"
#include "base/unique_fd.h"

namespace vellumix::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 500ms;
// A client that connects and then says nothing is dropped after this long, so that it cannot
// hold a task forever.
constexpr auto kReadTimeout = 2s;
constexpr std::size_t kMaxCommand = 64;

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Connects with a time limit; returns the descriptor, or -1 with the reason in `err` (an errno
// value; ETIMEDOUT when the limit passed).
int connectWithTimeout(const std::string& path, int& err) {
  sockaddr_un addr;
  err = ENAMETOOLONG;
  if (!fillAddress(path, addr)) return -1;
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  err = errno;
  if (!fd) return -1;
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    return fd.Release();
  }
  err = errno;
  if (err == EINPROGRESS || err == EAGAIN) {
    err = ETIMEDOUT;
    pollfd p{fd.Get(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(kConnectTimeout.count())) == 1) {
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soErr, &len) == 0 && soErr == 0) {
        return fd.Release();
      }
      err = soErr;
    }
  }
  return -1;
}

bool isPermissionError(int err) { return err == EACCES || err == EPERM; }

base::Error permissionDenied(std::string detail) {
  return base::Error(ErrPermissionDenied)
      .WithMessage(std::string(ErrPermissionDenied.text) + ": " + detail);
}

void writeAll(int fd, std::string_view data) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write failures are ignored
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

bool TryForwardToExisting(const std::string& socketPath, bool popup, base::Logger& log) {
  if (ForwardToRunning(socketPath, popup, log)) return true;
  struct stat st;
  if (::stat(socketPath.c_str(), &st) != 0) return false;
  log.Debug("removing stale socket", {{"path", socketPath}});
  ::unlink(socketPath.c_str());
  return false;
}

bool ForwardToRunning(const std::string& socketPath, bool popup, base::Logger& log) {
  int fd = ConnectToInstance(socketPath);
  if (fd < 0) return false;
  ForwardTo(fd, popup, log);
  return true;
}

base::Result<int> ReachInstance(const std::string& socketPath) {
  // The instance checks every peer's user id and drops another user's connection without a word
  // (root's too, which the file modes would let in): ask the socket file's owner first, so that
  // the refusal is reported as what it is rather than as an instance that does not answer.
  struct stat st;
  if (::stat(socketPath.c_str(), &st) != 0) {
    if (isPermissionError(errno)) {
      return permissionDenied(fmt::format("{}: {}", socketPath, std::strerror(errno)));
    }
    return base::Error(ErrNotRunning);
  }
  if (st.st_uid != ::geteuid()) {
    return permissionDenied(
        fmt::format("{} belongs to another user (uid {})", socketPath, st.st_uid));
  }
  int err = 0;
  const int fd = connectWithTimeout(socketPath, err);
  if (fd >= 0) return fd;
  if (isPermissionError(err)) {
    return permissionDenied(fmt::format("{}: {}", socketPath, std::strerror(err)));
  }
  return base::Error(ErrNotRunning);
}

int ConnectToInstance(const std::string& socketPath) {
  auto fd = ReachInstance(socketPath);
  return fd ? *fd : -1;
}

void ForwardTo(int fd, bool popup, base::Logger& log) {
  const base::UniqueFd owned(fd);
  if (popup) {
    log.Debug("forwarding --popup to running instance");
    writeAll(fd, "popup\n");
  } else {
    log.Info("vellumix is already running");
  }
}

void HandleIPCConn(int fd, const std::function<void()>& showPopup, base::Logger& log,
                   const base::Context& ctx, const CommandFn& onCommand) {
  const base::UniqueFd owned(fd);

  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
    log.Warn("IPC: rejected connection from another user",
             {{"uid", static_cast<std::int64_t>(peer.uid)}});
    return;
  }

  auto until = base::Clock::now() + kReadTimeout;
  char buf[kMaxCommand];
  ssize_t n = -1;
  while (!ctx.Done()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - base::Clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    // Wake now and then to notice the end of the application's context.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (rc < 0 && errno != EINTR) return;
    if (rc <= 0) continue;
    n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;
  }
  if (n <= 0) return;  // an error or a bare probe: dropped silently

  std::string cmd(buf, static_cast<std::size_t>(n));
  if (!cmd.empty() && cmd.back() == '\n') cmd.pop_back();
  if (cmd == "popup") {
    log.Debug("IPC: received popup command");
    showPopup();
    return;
  }
  if (std::string reply; onCommand && onCommand(cmd, reply)) {
    log.Debug("IPC: answered command", {{"cmd", cmd}, {"reply", reply}});
    reply.push_back('\n');
    writeAll(fd, reply);
    return;
  }
  log.Warn("IPC: unknown command", {{"cmd", cmd}});
}

void ListenForPopupSignal(const base::Context& ctx, const std::string& socketPath,
                          std::function<void()> showPopup, std::shared_ptr<base::Logger> log,
                          CommandFn onCommand) {
  ::unlink(socketPath.c_str());

  sockaddr_un addr;
  base::UniqueFd listener;
  auto fail = [&](const char* op, int err) {
    base::Error e =
        base::Error::FromErrno(err).Wrap(fmt::format("listen unix {}: {}", socketPath, op));
    log->Warn("could not start IPC listener (--popup forwarding disabled)", {{"error", e}});
  };
  if (!fillAddress(socketPath, addr)) return fail("bind", ENAMETOOLONG);
  // The socket is made under a name of its own and renamed into place once it listens: a client
  // that finds the file can then always connect, and never takes a socket that is bound but not
  // yet listening for a stale one (which it would remove).
  const std::string boundPath = socketPath + ".new";
  sockaddr_un boundAddr;
  const bool renameIntoPlace = fillAddress(boundPath, boundAddr);
  if (renameIntoPlace) ::unlink(boundPath.c_str());
  const std::string& bindPath = renameIntoPlace ? boundPath : socketPath;
  listener.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return fail("socket", errno);
  const int lfd = listener.Get();
  if (::bind(lfd, reinterpret_cast<sockaddr*>(renameIntoPlace ? &boundAddr : &addr), sizeof addr) !=
      0) {
    return fail("bind", errno);
  }
  if (::listen(lfd, 16) != 0) {
    int err = errno;
    ::unlink(bindPath.c_str());
    return fail("listen", err);
  }
  if (renameIntoPlace && ::rename(boundPath.c_str(), socketPath.c_str()) != 0) {
    int err = errno;
    ::unlink(boundPath.c_str());
    return fail("bind", err);
  }

  // However the loop ends, the socket file is removed (and the listener closed after it).
  base::ScopeGuard removeSocket([&] { ::unlink(socketPath.c_str()); });

  log->Debug("IPC listener ready", {{"path", socketPath}});

  // The watcher: the end of the context wakes the accept loop through a pipe.
  auto wake = base::MakePipe(/*nonBlocking=*/true);
  if (!wake) return;
  auto reg = ctx.OnDone([w = wake->write.Get()] {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(w, &c, 1);
  });

  // Connection tasks end before the listener returns: they call into the popup, which must
  // outlive them.
  base::TaskGroup connections(ctx);

  while (!ctx.Done()) {
    pollfd fds[2] = {{lfd, POLLIN, 0}, {wake->read.Get(), POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    int conn = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      break;
    }
    // One short task per connection, holding only copies and bounded by the read limit (and by
    // the end of `ctx`), so a slow or silent client never holds back the others.
    connections.Spawn([conn, showPopup, onCommand, log](const base::Context& connCtx) {
      HandleIPCConn(conn, showPopup, *log, connCtx, onCommand);
    });
  }
  connections.CancelAndWait();
  reg.Release();
}

}  // namespace vellumix::app
