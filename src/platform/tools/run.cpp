/*
 * Turns the run of a child process into either its output or one error, by passing each finished
 * run through ToolFailure.
 */
#include "platform/tools/run.h"

#include <fmt/format.h>

#include "base/strings.h"

namespace vellumix::tools {

std::optional<base::Error> ToolFailure(const base::RunOutput& out,
                                       std::chrono::milliseconds timeout) {
  // Tested before the exit status so that a killed run reports its limit, not how it ended.
  if (out.timedOut) {
    return base::Error(fmt::format("timed out after {}", base::FormatDuration(timeout)));
  }
  return out.ExitError();
}

base::Result<base::RunOutput> RunTool(const ToolRun& run) {
  base::RunOptions options;
  options.stdinData = run.stdinData;
  options.timeout = run.timeout;
  base::RunOutput out = VX_TRY(base::Run(run.program, run.args, options));
  if (auto failure = ToolFailure(out, run.timeout)) return *failure;
  return out;
}

}  // namespace vellumix::tools
