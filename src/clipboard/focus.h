#pragma once
// Window focus for auto-paste: remember the window that had the focus before the history popup
// opened, and give the focus back to it after a clip was chosen, through the process's desktop
// (platform/desktop.h).
//
// An activation waits at most kFocusToolTimeout, so a window manager that never confirms it
// cannot hang a paste.
//
// THREAD-SAFETY: no shared state; callable from any thread. Each call waits on the display
// server, so never call these on the GUI thread.

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumix::clipboard {

inline constexpr std::chrono::milliseconds kFocusToolTimeout{2000};

// The active window's id in decimal. Errors wrap the cause: "focus: getactivewindow: x11: no
// active window" and the like.
base::Result<std::string> CaptureActiveWindowID();

// Activates the window and waits until the window manager reports it active (at most
// kFocusToolTimeout). Errors: "focus: activate: empty window id" (nothing done),
// "focus: windowactivate "<id>": <cause>".
base::Status ActivateWindow(const std::string& windowID);

// A short form of a window id for messages: "<empty>" for an empty id, the first 6 bytes and
// "…" for a longer id, the id itself otherwise.
std::string redactWindowID(std::string_view windowID);

}  // namespace vellumix::clipboard
