#pragma once
// Windows, the pointer and the monitors through xdotool and xrandr, for where they cannot be
// asked of the X server in-process (see platform/desktop.h). The parsing of the tools' output is
// pure and checked against captured output.
//
// THREAD-SAFETY: no shared state; callable from any thread. Each call runs one child process
// (limited to the time named below), so never call these on the GUI thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/geometry.h"

namespace vellumix::tools {

// The limit on every xdotool and ps run that the focus and the paste make.
inline constexpr std::chrono::milliseconds kWindowToolTimeout{2000};
// The limit on every xdotool and xrandr run that the popup's placement makes.
inline constexpr std::chrono::milliseconds kPlacementToolTimeout{1000};

// "xdotool getactivewindow": the active window. Errors: the tool's, "xdotool printed no window
// id".
base::Result<std::uint32_t> ActiveWindow();

// How long the focus is given to follow an activation by xdotool (which waits for the window to
// be active, not for the focus), before anything is typed into the window.
inline constexpr std::chrono::milliseconds kActivationSettle{50};

// "xdotool windowactivate --sync <id>": activates the window and waits until the window manager
// reports it active.
base::Status ActivateWindow(std::uint32_t window);

// "xdotool getwindowfocus": the window with the keyboard focus. Errors: the tool's,
// "xdotool getwindowfocus returned empty id".
base::Result<std::uint32_t> FocusedWindow();

// "xdotool getwindowpid <id>": the process of the window's client (from _NET_WM_PID).
base::Result<long> WindowPID(std::uint32_t window);

// "ps -p <pid> -o comm=": the command name of a process, white space removed; may be empty.
base::Result<std::string> ProcessName(long pid);

// "xdotool key <combination>" to the window with the keyboard focus.
base::Status SendKeyStroke(std::string_view combination);

// "xdotool getmouselocation --shell": the pointer's position. Error: "xdotool not available:
// <cause>" when the tool cannot be run or fails (including the time limit).
base::Result<platform::Position> PointerPosition();

// "xrandr --current": the connected monitors in printed order; empty when the tool fails or
// lists none.
std::vector<platform::Rect> Monitors();

// "xdotool windowmove": moves the window (0: the active window, whichever it is) so that its
// top-left corner lands at (x, y), waiting for the tool. Failures are ignored.
void MoveWindow(std::uint32_t window, std::int64_t x, std::int64_t y);

// The output of `xdotool getmouselocation --shell`: X= and Y= lines (a later line overwrites an
// earlier one, a value that does not parse is 0, a missing key leaves 0; other lines ignored).
platform::Position ParseMouseLocation(std::string_view output);

// The connected monitors in the output of `xrandr --current`, in printed order: from each line
// holding " connected " and an "x", the first field WIDTHxHEIGHT[+X+Y]; empty without any.
std::vector<platform::Rect> ParseMonitors(std::string_view output);

// The id of a window in decimal or hexadecimal ("0x…"), as the tools print and take it; 0 when
// `text` is not one.
std::uint32_t ParseWindowID(std::string_view text);

}  // namespace vellumix::tools
