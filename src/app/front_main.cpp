// The front program: what runs when a user types `vellumix`. It reads the switches, answers
// --version, and forwards to a running instance, all without loading the GUI toolkit, so that a
// popup request reaches the instance in a few milliseconds. Every other start is handed to the
// GUI part by exec (same process, same arguments).

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/fs.h"
#include "base/logger.h"
#include "commands/commands.h"
#include "control/cli.h"
#include "control/instance_name.h"
#include "control/ipc.h"
#include "launch/launch.h"
#include "vellumix_version.h"
#include "xdg/xdg.h"

namespace {

namespace app = vellumix::app;
namespace base = vellumix::base;

// Replaces this process with the GUI part; returns only when that fails.
int execGuiPart(char** argv) {
  const std::string self = vellumix::launch::SelfPath();
  const std::string gui = vellumix::launch::GuiPartFor(self);
  if (gui.empty()) {
    std::fprintf(stderr, "vellumix: the GUI part is missing beside %s\n",
                 self.empty() ? "this program" : self.c_str());
    return 1;
  }
  ::execv(gui.c_str(), argv);
  std::fprintf(stderr, "vellumix: cannot start %s: %s\n", gui.c_str(), std::strerror(errno));
  return 1;
}

enum class Forwarded { Yes, NoInstance, Refused };

// Whether a running instance answered (and got the popup request, if any). An instance that
// belongs to another user refuses this start: that is said on standard error.
Forwarded forwarded(const app::Options& options) {
  const base::Result<std::string> dataDir = vellumix::xdg::DataDir();
  if (!dataDir) return Forwarded::NoInstance;  // the GUI part reports it
  auto fd = app::ReachInstance(base::JoinPath({*dataDir, app::SocketFileNameForThisDisplay()}));
  if (!fd) {
    if (!fd.error().Is(app::ErrPermissionDenied)) return Forwarded::NoInstance;
    std::fprintf(stderr, "vellumix: cannot reach the running instance: %s\n",
                 fd.error().Message().c_str());
    return Forwarded::Refused;
  }
  // A forwarded request succeeds quietly, as a command does; --debug shows what happened.
  base::Logger log(options.debug ? base::Level::Debug : base::Level::Info);
  log.Debug("vellumix starting", {{"version", vellumix::kVersion}});
  app::ForwardTo(*fd, options.popup, log);
  return Forwarded::Yes;
}

// Runs `job` with the environment of a command: the data directory, and a logger that keeps
// success silent on standard error unless --debug shows what happened.
int withCommandEnvironment(const app::Options& options,
                           const std::function<int(const vellumix::commands::Environment&)>& job) {
  // A reader that goes away (`vellumix list | head -1`) ends the output, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  base::Logger log = options.debug ? base::Logger(base::Level::Debug)
                                   : base::Logger(base::Level::Error, [](std::string_view) {});
  vellumix::commands::Environment env;
  env.log = &log;
  const base::Result<std::string> dataDir = vellumix::xdg::DataDir();
  if (!dataDir) {
    std::fprintf(stderr, "vellumix: %s\n", dataDir.error().Message().c_str());
    return 1;
  }
  env.dataDir = *dataDir;
  return job(env);
}

// A command of the command line (`vellumix list`, ...): runs here, never in the GUI part.
int runCommand(const app::Options& options, std::span<const std::string> words) {
  auto parsed = vellumix::commands::ParseCommand(words);
  if (auto* bad = std::get_if<vellumix::commands::UsageError>(&parsed)) {
    std::fputs(bad->output.c_str(), stderr);
    return 2;
  }
  return withCommandEnvironment(options, [&](const vellumix::commands::Environment& env) {
    return vellumix::commands::RunCommand(std::get<vellumix::commands::Command>(parsed), env);
  });
}

int run(int argc, char** argv) {
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "vellumix";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const app::ParseResult parsed = app::ParseCommandLine(program, args);
  if (parsed.exit) {
    std::FILE* stream = parsed.exit->stream == app::OutputStream::StandardOutput ? stdout : stderr;
    std::fputs(parsed.exit->output.c_str(), stream);
    // A help request also lists the commands.
    if (parsed.exit->status == 0) std::fputs(vellumix::commands::CommandsHelp().c_str(), stream);
    return parsed.exit->status;
  }
  if (!parsed.options.version && !parsed.rest.empty()) {
    return runCommand(parsed.options, parsed.rest);
  }
  switch (app::ChooseAction(parsed.options)) {
    case app::Action::PrintVersion:
      std::printf("vellumix %.*s\n", static_cast<int>(vellumix::kVersion.size()),
                  vellumix::kVersion.data());
      return 0;
    case app::Action::Start:
      switch (forwarded(parsed.options)) {
        case Forwarded::Yes:
          return 0;
        case Forwarded::Refused:
          return 1;
        case Forwarded::NoInstance:
          break;
      }
      break;
    case app::Action::PauseRecording:
    case app::Action::ResumeRecording: {
      const bool pause = app::ChooseAction(parsed.options) == app::Action::PauseRecording;
      return withCommandEnvironment(parsed.options, [pause](const auto& env) {
        return vellumix::commands::SetRecordingPaused(pause, env);
      });
    }
    case app::Action::InstallDesktop:
    case app::Action::UninstallDesktop:
      break;
  }
  return execGuiPart(argv);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
