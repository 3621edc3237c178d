#pragma once
// What the popup asks of the desktop on every show, answered in-process by the X server: the
// active window (_NET_ACTIVE_WINDOW), the pointer position, the monitors (RandR) and moving a
// window's frame. No child process runs on this path.
//
// One connection serves the whole process. It is opened on first use, opened again when the
// display named by DISPLAY changes or the connection broke, and never kept open across a failed
// connect: callers that get ErrNoDisplay use their tool-based path instead. A server that ended
// and started again on the same display is noticed when a request on the old connection fails;
// that call is then made once more on a new connection, so no caller sees the old server's end.
//
// THREAD-SAFETY: every function may be called from any thread; the connection is guarded by one
// lock, held for the length of one request and its reply (a local X server answers in well under
// a millisecond).

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/geometry.h"

namespace vellumix::x11 {

// No X connection could be made (DISPLAY unset, or the server refused or does not exist).
inline constexpr base::ErrorKind ErrNoDisplay{"x11: no X display"};
// The window manager names no active window (_NET_ACTIVE_WINDOW missing or None).
inline constexpr base::ErrorKind ErrNoActiveWindow{"x11: no active window"};

using platform::Position;
using platform::Rect;

// The window _NET_ACTIVE_WINDOW of the root window names. Errors: ErrNoDisplay, ErrNoActiveWindow,
// "x11: get _NET_ACTIVE_WINDOW: <cause>".
base::Result<std::uint32_t> ActiveWindow();

// The pointer's position on the root window. Errors: ErrNoDisplay, "x11: query pointer: <cause>".
base::Result<Position> PointerPosition();

// The monitors, in the order RandR lists them (`xrandr --listmonitors` shows the same list):
// RandR 1.5 monitors, which include monitors defined with `xrandr --setmonitor`; with an older
// server, the CRTCs that show a mode. May be empty. Errors: ErrNoDisplay, "x11: randr: <cause>".
base::Result<std::vector<Rect>> Monitors();

// Moves `window` so that the top-left corner of its frame (the window manager's decoration, or
// the window itself without a window manager) lands at (x, y). With a window manager the move is
// asked of it (_NET_MOVERESIZE_WINDOW, north-west gravity), which it honours only for a window it
// already manages. Errors: ErrNoDisplay, "x11: move window: <cause>".
base::Status MoveFrame(std::uint32_t window, std::int64_t x, std::int64_t y);

// Asks the window manager to keep `window` off the task bar and the pager
// (_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER). For a window not mapped yet the property
// is written directly; for a mapped one the request goes to the window manager. Errors:
// ErrNoDisplay, "x11: set window state: <cause>".
base::Status SkipTaskbar(std::uint32_t window);

}  // namespace vellumix::x11
