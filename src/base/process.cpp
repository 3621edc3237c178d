#include "base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"

extern char** environ;

namespace vellumix::base {
namespace {

// A pipe whose both ends are close-on-exec; the child's ends are dup2'ed into place by
// posix_spawn, which clears the flag on the copies only.
struct Pipe {
  int r = -1;
  int w = -1;
  Pipe() = default;
  Pipe(Pipe&& o) noexcept : r(std::exchange(o.r, -1)), w(std::exchange(o.w, -1)) {}
  Pipe& operator=(Pipe&&) = delete;
  Pipe(const Pipe&) = delete;
  Status Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Error::FromErrno(errno).Wrap("pipe");
    r = fds[0];
    w = fds[1];
    return Ok();
  }
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Pipe() {
    Close(r);
    Close(w);
  }
};

void ignoreSigpipeOnce() {
  // Writing to a child that has closed its input must give EPIPE, not kill the process.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool isExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Error notFound(const std::string& name) {
  return Error(ErrExecNotFound)
      .WithMessage(fmt::format("exec: {}: {}", Quote(name), ErrExecNotFound.text));
}

std::vector<std::string> buildEnv(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& o : overrides) {
      if (std::string_view(o).substr(0, o.find('=')) == name) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& o : overrides) env.push_back(o);
  return env;
}

std::vector<char*> cstrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Spawns `path` with the given standard streams (-1 means /dev/null).
Result<pid_t> spawn(const std::string& path, const std::string& program,
                    const std::vector<std::string>& args, int in, int out, int err,
                    const std::vector<std::string>& envOverrides) {
  ignoreSigpipeOnce();
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto argp = cstrings(argv);
  auto env = buildEnv(envOverrides);
  auto envp = cstrings(env);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int streams[3] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    if (streams[target] >= 0) {
      posix_spawn_file_actions_adddup2(&fa, streams[target], target);
    } else {
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                       0);
    }
  }
  // Nothing of ours beyond the three streams reaches the child, close-on-exec or not.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::FromErrno(rc).Wrap(fmt::format("fork/exec {}", path));
  return pid;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is available on `fd` into `into`; closes it on end of file or error.
void readAvailable(int& fd, std::string& into) {
  char buf[65536];
  while (fd >= 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    Pipe::Close(fd);  // EOF or error
  }
}

void recordStatus(int status, RunOutput& out) {
  if (WIFEXITED(status)) {
    out.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.termSignal = WTERMSIG(status);
  }
}

// SIGKILLs the child and reaps it; returns its wait status.
int killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A child started by Run, not yet reaped: the parent's ends of its three pipes (the input pipe
// only when there is input to write) and a pidfd that becomes readable when it ends (-1 where
// the kernel has none).
struct PipedChild {
  pid_t pid = -1;
  int pidfd = -1;
  Pipe in, out, err;

  PipedChild() = default;
  PipedChild(PipedChild&& o) noexcept
      : pid(std::exchange(o.pid, -1)),
        pidfd(std::exchange(o.pidfd, -1)),
        in(std::move(o.in)),
        out(std::move(o.out)),
        err(std::move(o.err)) {}
  PipedChild& operator=(PipedChild&&) = delete;
  // A child that was never waited for is not left behind as a zombie.
  ~PipedChild() {
    if (pid > 0) killAndReap(pid);
    Pipe::Close(pidfd);
  }
};

// Spawns the child of Run: its output streams go to pipes, its input comes from a pipe when
// there is input to write and from /dev/null otherwise. Errors as for Run's start failures.
Result<PipedChild> spawnPiped(const std::string& path, const std::string& program,
                              const std::vector<std::string>& args, const RunOptions& options) {
  PipedChild child;
  if (options.stdinData) VX_TRY(child.in.Open());
  VX_TRY(child.out.Open());
  VX_TRY(child.err.Open());
  child.pid = VX_TRY(spawn(path, program, args, options.stdinData ? child.in.r : -1, child.out.w,
                           child.err.w, options.env));
  Pipe::Close(child.in.r);
  Pipe::Close(child.out.w);
  Pipe::Close(child.err.w);
  child.pidfd = pidfdOpen(child.pid);
  if (child.in.w >= 0) setNonBlocking(child.in.w);
  setNonBlocking(child.out.r);
  setNonBlocking(child.err.r);
  return child;
}

// The time at which Run gives up on the child: the earlier of the context's deadline and the
// time limit, if either is set.
std::optional<Clock::time_point> giveUpAt(const RunOptions& options) {
  std::optional<Clock::time_point> deadline = options.ctx.Deadline();
  if (options.timeout.count() > 0) {
    auto t = Clock::now() + options.timeout;
    if (!deadline || t < *deadline) deadline = t;
  }
  return deadline;
}

// Feeds the child its input, collects both output streams and reaps it; kills it first when
// the time limit passes or the context ends. The child is reaped on return.
RunOutput waitPiped(PipedChild& child, const RunOptions& options) {
  // Wake-up for cancellation of the caller's context.
  Pipe wake;
  DoneRegistration reg;
  if (wake.Open()) {
    int wfd = wake.w;
    reg = options.ctx.OnDone([wfd] {
      char c = 1;
      [[maybe_unused]] ssize_t n = ::write(wfd, &c, 1);
    });
  }

  const std::optional<Clock::time_point> deadline = giveUpAt(options);
  RunOutput result;
  std::string_view pending = options.stdinData ? std::string_view(*options.stdinData) : "";
  if (child.in.w >= 0 && pending.empty()) Pipe::Close(child.in.w);
  bool reaped = false;
  int status = 0;

  auto giveUp = [&](bool timedOut) {
    status = killAndReap(child.pid);
    reaped = true;
    (timedOut ? result.timedOut : result.cancelled) = true;
  };

  while (!reaped) {
    // A context that ended before its wake-up was registered never writes to the wake pipe.
    if (options.ctx.Done()) {
      giveUp(/*timedOut=*/false);
      break;
    }
    pollfd fds[5];
    int n = 0;
    int iIn = -1, iOut = -1, iErr = -1, iPid = -1;
    if (child.in.w >= 0) {
      iIn = n;
      fds[n++] = {child.in.w, POLLOUT, 0};
    }
    if (child.out.r >= 0) {
      iOut = n;
      fds[n++] = {child.out.r, POLLIN, 0};
    }
    if (child.err.r >= 0) {
      iErr = n;
      fds[n++] = {child.err.r, POLLIN, 0};
    }
    if (child.pidfd >= 0) {
      iPid = n;
      fds[n++] = {child.pidfd, POLLIN, 0};
    }
    if (wake.r >= 0) fds[n++] = {wake.r, POLLIN, 0};

    int timeoutMs = -1;
    if (child.pidfd < 0) timeoutMs = 10;  // no pidfd: look for the child's end now and then
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        giveUp(/*timedOut=*/!options.ctx.Done());
        break;
      }
      if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
    }
    int rc = ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
    if (rc < 0 && errno != EINTR) break;
    if (options.ctx.Done()) continue;  // given up on at the top of the loop
    if (iIn >= 0 && fds[iIn].revents != 0) {
      ssize_t w = ::write(child.in.w, pending.data(), pending.size());
      if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) Pipe::Close(child.in.w);
    }
    if (iOut >= 0 && fds[iOut].revents != 0) readAvailable(child.out.r, result.out);
    if (iErr >= 0 && fds[iErr].revents != 0) readAvailable(child.err.r, result.err);
    bool exited = iPid >= 0 && fds[iPid].revents != 0;
    if (child.pidfd < 0 || exited) {
      pid_t w = ::waitpid(child.pid, &status, exited ? 0 : WNOHANG);
      if (w == child.pid) reaped = true;
    }
  }
  if (!reaped) status = killAndReap(child.pid);
  child.pid = -1;
  // Whatever the child wrote before it ended is in the pipes now. A grandchild that kept them
  // open (a tool that forks into the background) must not keep us waiting, so take only what is
  // there already.
  readAvailable(child.out.r, result.out);
  readAvailable(child.err.r, result.err);
  recordStatus(status, result);
  reg.Release();
  return result;
}

}  // namespace

std::optional<Error> RunOutput::ExitError() const {
  if (exitCode == 0) return std::nullopt;
  if (exitCode > 0) return Error(fmt::format("exit status {}", exitCode));
  if (termSignal == SIGKILL) return Error("signal: killed");
  if (termSignal > 0) {
    std::string name = ::strsignal(termSignal);
    if (!name.empty())
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return Error("signal: " + name);
  }
  return Error("exit status -1");
}

Result<std::string> LookPath(const std::string& name) { return LookPathIn(Getenv("PATH"), name); }

Result<std::string> LookPathIn(const std::string& path, const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return notFound(name);
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return notFound(name);
}

Result<RunOutput> Run(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  const std::string path = VX_TRY(LookPath(program));
  PipedChild child = VX_TRY(spawnPiped(path, program, args, options));
  return waitPiped(child, options);
}

// ---------------------------------------------------------------------------------------------
// Child

struct Child::State {
  pid_t pid = -1;
  std::mutex mu;
  std::condition_variable cv;
  bool reaped = false;  // GUARDED_BY(mu)
  std::thread thread;
};

Result<std::unique_ptr<Child>> Child::Start(const std::string& program,
                                            const std::vector<std::string>& args,
                                            std::string stdinData) {
  std::string path = VX_TRY(LookPath(program));
  Pipe in;
  VX_TRY(in.Open());
  pid_t pid = VX_TRY(spawn(path, program, args, in.r, -1, -1, {}));
  Pipe::Close(in.r);

  auto state = std::make_shared<State>();
  state->pid = pid;
  int fd = in.w;
  in.w = -1;  // the thread owns it now
  state->thread = std::thread([s = state.get(), fd, data = std::move(stdinData)] {
    std::string_view rest = data;
    while (!rest.empty()) {
      ssize_t w = ::write(fd, rest.data(), rest.size());
      if (w > 0) {
        rest.remove_prefix(static_cast<std::size_t>(w));
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // the child closed its input or was killed
      }
    }
    ::close(fd);
    // Wait for the end without reaping, so that Kill (under the lock) never signals a pid that
    // has been reaped and possibly reused.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> g(s->mu);
      while (::waitpid(s->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      s->reaped = true;
    }
    s->cv.notify_all();
  });
  return std::unique_ptr<Child>(new Child(std::move(state)));
}

Child::Child(std::shared_ptr<State> state) : state_(std::move(state)) {}

Child::~Child() {
  Kill();
  if (state_->thread.joinable()) state_->thread.join();
}

int Child::Pid() const { return state_->pid; }

void Child::Kill() {
  std::lock_guard<std::mutex> g(state_->mu);
  if (!state_->reaped) ::kill(state_->pid, SIGKILL);
}

bool Child::Exited() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->reaped;
}

bool Child::Wait(const Context& ctx) {
  std::unique_lock<std::mutex> lock(state_->mu);
  return WaitUntil(ctx, state_->cv, lock, [&] { return state_->reaped; });
}

}  // namespace vellumix::base
