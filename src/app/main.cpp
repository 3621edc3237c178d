// The entry point: switches, the logger, the data and config directories, then the hand-over
// to the application assembly.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/qt_log_bridge.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/logger.h"
#include "base/memory.h"
#include "base/task_pool.h"
#include "commands/commands.h"
#include "control/cli.h"
#include "control/instance_name.h"
#include "integration/desktop_entry.h"
#include "ui/session_bus.h"
#include "vellumix_version.h"
#include "xdg/xdg.h"

namespace {

namespace app = vellumix::app;
namespace base = vellumix::base;
namespace xdg = vellumix::xdg;

// How long the end of the program waits for the task pool's threads.
constexpr auto kPoolStopWait = std::chrono::seconds(2);

int run(int argc, char** argv) {
  const base::Clock::time_point startTime = base::Clock::now();
  base::TuneAllocator();

  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "vellumix";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const app::ParseResult parsed = app::ParseCommandLine(program, args);
  if (parsed.exit) {
    std::fputs(parsed.exit->output.c_str(),
               parsed.exit->stream == app::OutputStream::StandardOutput ? stdout : stderr);
    return parsed.exit->status;
  }
  const app::Options& options = parsed.options;

  // These three do one job and end the process: no logger, no directories.
  switch (app::ChooseAction(options)) {
    case app::Action::PrintVersion:
      std::printf("vellumix %.*s\n", static_cast<int>(vellumix::kVersion.size()),
                  vellumix::kVersion.data());
      return 0;
    case app::Action::InstallDesktop:
      return vellumix::tray::RunInstallDesktop();
    case app::Action::UninstallDesktop:
      return vellumix::tray::RunUninstallDesktop();
    case app::Action::PauseRecording:
    case app::Action::ResumeRecording: {
      // The front program handles these; a start of this part alone does the same.
      base::Logger log(options.debug ? base::Level::Debug : base::Level::Error);
      vellumix::commands::Environment env;
      env.log = &log;
      const base::Result<std::string> dataDir = xdg::DataDir();
      if (!dataDir) {
        std::fprintf(stderr, "vellumix: %s\n", dataDir.error().Message().c_str());
        return 1;
      }
      env.dataDir = *dataDir;
      return vellumix::commands::SetRecordingPaused(
          app::ChooseAction(options) == app::Action::PauseRecording, env);
    }
    case app::Action::Start:
      break;
  }

  auto logger =
      std::make_shared<base::Logger>(options.debug ? base::Level::Debug : base::Level::Info);
  base::Logger::SetDefault(logger);
  app::InstallQtLogBridge();

  logger->Info("vellumix starting", {{"version", vellumix::kVersion}});

  if (base::Status ensured = xdg::EnsureAll(); !ensured) {
    logger->Error("failed to create XDG directories", {{"error", ensured.error()}});
    return 1;
  }
  const base::Result<std::string> dataDir = xdg::DataDir();
  if (!dataDir) {
    logger->Error("failed to resolve XDG data directory", {{"error", dataDir.error()}});
    return 1;
  }

  // Before the first thread and the first Qt object: libdbus reads the variable when Qt's tray
  // looks for a bus.
  if (const std::string bus = vellumix::ui::FixSessionBusAddress(); !bus.empty()) {
    logger->Debug("session bus chosen", {{"address", bus}});
  }

  app::StartupState state;
  state.startTime = startTime;
  state.options = options;
  state.logger = logger;
  state.dataDir = *dataDir;
  state.socketPath = base::JoinPath({*dataDir, app::SocketFileNameForThisDisplay()});
  state.databasePath = base::JoinPath({*dataDir, xdg::kDatabaseFileName});
  const int status = app::Application(state).Run();
  // Every task has ended with the application; the pool's threads end here, joined.
  auto [stopCtx, cancel] = base::Context::WithTimeout(base::Context::Background(), kPoolStopWait);
  if (!base::TaskPool::Shared().Stop(stopCtx)) {
    logger->Warn("tasks still running at exit", {{"threads", base::TaskPool::Shared().Threads()}});
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
