#pragma once
// The process runner: every external program vellumix uses is run through here.
//
// Programs are found on PATH and started with posix_spawn with an argument list (never a shell).
// Children inherit no descriptor of ours other than their three standard streams, and every
// child is reaped: no zombie is ever left behind.
//
// THREAD-SAFETY: Run and Child are safe to use from any thread.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vellumix::base {

// The program could not be found on PATH. The error text names the program quoted:
// exec: "systemctl": executable file not found in $PATH
inline constexpr ErrorKind ErrExecNotFound{"executable file not found in $PATH"};

// Searches PATH for an executable `name` (a name holding '/' is checked as it is).
// Returns its path, or ErrExecNotFound in the text form above.
Result<std::string> LookPath(const std::string& name);

// The same search in the colon-separated directory list `pathList` (an empty entry meaning the
// current directory) instead of $PATH.
Result<std::string> LookPathIn(const std::string& pathList, const std::string& name);

struct RunOptions {
  // Written to the child's standard input, which is then closed. Without it the child's standard
  // input is /dev/null.
  std::optional<std::string> stdinData;
  // Kill (SIGKILL) and reap the child when it runs longer; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Kill and reap the child when this context ends.
  Context ctx = Context::Background();
  // Extra environment entries "NAME=value" that replace or add to ours.
  std::vector<std::string> env;
};

struct RunOutput {
  std::string out;  // standard output
  std::string err;  // standard error
  // How the child ended: exitCode >= 0 for a normal exit; termSignal > 0 when killed by a signal.
  int exitCode = -1;
  int termSignal = 0;
  bool timedOut = false;   // killed because the time limit passed
  bool cancelled = false;  // killed because the context ended

  bool Success() const { return exitCode == 0; }
  // The child's failure in words: "exit status 1" for a non-zero exit, "signal: killed" (the
  // signal's name) for a child ended by a signal; std::nullopt on success.
  std::optional<Error> ExitError() const;
};

// Runs `program` with `args` (not including argv[0]) and waits for it to end, collecting both
// output streams without risk of deadlock. Returns an error only when the program could not be
// started (not found on PATH: exec: "<program>": executable file not found in $PATH; other start
// failures: fork/exec <path>: <system error>). A non-zero exit is reported in RunOutput.
Result<RunOutput> Run(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// A long-lived child fed from standard input, for programs that keep running after reading their
// input (the image owner of the clipboard). The handle writes the input on a thread it owns,
// then reaps the child when it ends. Its standard output and error go to /dev/null.
class Child {
 public:
  // Starts the child. Errors as for Run.
  static Result<std::unique_ptr<Child>> Start(const std::string& program,
                                              const std::vector<std::string>& args,
                                              std::string stdinData);
  ~Child();  // kills the child if it still runs, and waits until it has been reaped
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int Pid() const;
  // Sends SIGKILL if the child has not ended yet. Safe from any thread, any number of times;
  // never signals a reused pid.
  void Kill();
  // True once the child has ended and been reaped.
  bool Exited() const;
  // Waits until the child has been reaped or `ctx` ends; returns Exited().
  bool Wait(const Context& ctx);

  struct State;

 private:
  explicit Child(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace vellumix::base
