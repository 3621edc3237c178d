#pragma once
// Running one external tool with a time limit, the way the clipboard, focus and paste code need
// it: standard output collected, a failure (start, non-zero exit, time limit) as one error.
//
// THREAD-SAFETY: pure functions over base::Run; safe from any thread.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace vellumix::tools {

struct ToolRun {
  std::string program;
  std::vector<std::string> args;
  // Zero means no limit; otherwise the tool is killed (and reaped) when it runs longer.
  std::chrono::milliseconds timeout{0};
  std::optional<std::string> stdinData;
};

// The failure of a finished run, or std::nullopt when it exited with status 0. A run killed for
// its time limit reads "timed out after 2s"; other failures as base::RunOutput::ExitError.
std::optional<base::Error> ToolFailure(const base::RunOutput& out,
                                       std::chrono::milliseconds timeout);

// Runs the tool. The result holds the output of a run that exited with status 0; any other end
// (not found, start failure, non-zero exit, time limit) is an error.
base::Result<base::RunOutput> RunTool(const ToolRun& run);

}  // namespace vellumix::tools
