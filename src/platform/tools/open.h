#pragma once
// Handing a file or folder to the desktop: xdg-open starts the user's default application for it
// (the file manager for a folder) and normally ends at once.
//
// THREAD-SAFETY: safe from any thread; each call runs its own xdg-open.

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace vellumix::tools {

// Starts xdg-open with `path` as its only argument (never through a shell), then waits until it
// has ended or `ctx` ends, when it is stopped. Its exit status is not looked at: xdg-open reports
// its own failures to the user. Fails only when it cannot be started, with the starter's error
// (for example `exec: "xdg-open": executable file not found in $PATH`).
base::Status OpenWithDefaultApp(const base::Context& ctx, const std::string& path);

}  // namespace vellumix::tools
