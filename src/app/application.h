#pragma once
// The hand-over from the entry point to the application assembly.
//
// THREAD-SAFETY: RunApplication runs on the main thread and owns it until the process ends.

#include <memory>
#include <string>
#include <string_view>

#include "app/cli.h"
#include "base/context.h"
#include "base/logger.h"

namespace vellumix::app {

// File names inside the data directory.
inline constexpr std::string_view kSocketFileName = "vellumix.sock";
inline constexpr std::string_view kDatabaseFileName = "vellumix.db";

// What the entry point has prepared by the time it hands over.
struct StartupState {
  base::Clock::time_point startTime;     // monotonic reading taken first thing in main
  Options options;                       // the parsed switches (--popup and --debug matter here)
  std::shared_ptr<base::Logger> logger;  // the process-wide logger, also the default
  std::string dataDir;                   // existing data directory
  std::string socketPath;                // <dataDir>/vellumix.sock
  std::string databasePath;              // <dataDir>/vellumix.db
};

// Runs the application to its end and returns the process exit status (0 after a normal end or
// a forwarded --popup, 1 on a start-up failure).
int RunApplication(const StartupState& state);

}  // namespace vellumix::app
