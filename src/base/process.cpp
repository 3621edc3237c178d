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
  return Error(ErrExecNotFound).WithMessage(fmt::format("exec: {}: {}", Quote(name), ErrExecNotFound.text));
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

}  // namespace

std::optional<Error> RunOutput::ExitError() const {
  if (exitCode == 0) return std::nullopt;
  if (exitCode > 0) return Error(fmt::format("exit status {}", exitCode));
  if (termSignal == SIGKILL) return Error("signal: killed");
  if (termSignal > 0) {
    std::string name = ::strsignal(termSignal);
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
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
  std::string path = VX_TRY(LookPath(program));

  Pipe in, out, err;
  if (options.stdinData) VX_TRY(in.Open());
  VX_TRY(out.Open());
  VX_TRY(err.Open());

  pid_t pid = VX_TRY(spawn(path, program, args, options.stdinData ? in.r : -1, out.w, err.w,
                           options.env));
  Pipe::Close(in.r);
  Pipe::Close(out.w);
  Pipe::Close(err.w);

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

  int pidfd = pidfdOpen(pid);
  if (in.w >= 0) setNonBlocking(in.w);
  setNonBlocking(out.r);
  setNonBlocking(err.r);

  std::optional<Clock::time_point> deadline = options.ctx.Deadline();
  if (options.timeout.count() > 0) {
    auto t = Clock::now() + options.timeout;
    if (!deadline || t < *deadline) deadline = t;
  }

  RunOutput result;
  std::string_view pending = options.stdinData ? std::string_view(*options.stdinData) : "";
  if (in.w >= 0 && pending.empty()) Pipe::Close(in.w);
  bool reaped = false;
  int status = 0;

  auto killAndReap = [&](bool timedOut) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    (timedOut ? result.timedOut : result.cancelled) = true;
  };

  while (!reaped) {
    pollfd fds[5];
    int n = 0;
    int iIn = -1, iOut = -1, iErr = -1, iPid = -1;
    if (in.w >= 0) { iIn = n; fds[n++] = {in.w, POLLOUT, 0}; }
    if (out.r >= 0) { iOut = n; fds[n++] = {out.r, POLLIN, 0}; }
    if (err.r >= 0) { iErr = n; fds[n++] = {err.r, POLLIN, 0}; }
    if (pidfd >= 0) { iPid = n; fds[n++] = {pidfd, POLLIN, 0}; }
    if (wake.r >= 0) fds[n++] = {wake.r, POLLIN, 0};

    int timeoutMs = -1;
    if (pidfd < 0) timeoutMs = 10;  // no pidfd: look for the child's end now and then
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        killAndReap(/*timedOut=*/!options.ctx.Done());
        break;
      }
      if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
    }
    int rc = ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
    if (rc < 0 && errno != EINTR) break;

    if (options.ctx.Done()) {
      killAndReap(false);
      break;
    }
    if (iIn >= 0 && fds[iIn].revents != 0) {
      ssize_t w = ::write(in.w, pending.data(), pending.size());
      if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) Pipe::Close(in.w);
    }
    if (iOut >= 0 && fds[iOut].revents != 0) readAvailable(out.r, result.out);
    if (iErr >= 0 && fds[iErr].revents != 0) readAvailable(err.r, result.err);
    bool exited = iPid >= 0 && fds[iPid].revents != 0;
    if (pidfd < 0 || exited) {
      pid_t w = ::waitpid(pid, &status, exited ? 0 : WNOHANG);
      if (w == pid) reaped = true;
    }
  }
  if (!reaped) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Whatever the child wrote before it ended is in the pipes now. A grandchild that kept them
  // open (a tool that forks into the background) must not keep us waiting, so take only what is
  // there already.
  readAvailable(out.r, result.out);
  readAvailable(err.r, result.err);
  recordStatus(status, result);
  reg.Release();
  if (pidfd >= 0) ::close(pidfd);
  return result;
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
