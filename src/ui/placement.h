#pragma once
// Where the history popup opens: next to the mouse pointer or in the middle of the monitor under
// it, kept inside that monitor. Nothing is cached between shows.
//
// The desktop is asked in-process through the X server (x11/window_queries.h: pointer, RandR
// monitors, the frame move) whenever there is an X connection. Where there is none, `xdotool`
// (pointer position, window move) and `xrandr` (monitors and their geometry) answer instead; the
// parsing of their output and the arithmetic are pure functions, checked against captured output.
// Every tool run carries a time limit of one second; the popup asks on a task of its own, never
// on the GUI thread.
//
// THREAD-SAFETY: free functions without shared state of their own; safe from any thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vellumix::ui {

// x, y (top-left corner in root coordinates), width, height; pixels.
using ScreenRect = std::array<std::int64_t, 4>;
inline constexpr ScreenRect kDefaultScreen{0, 0, 1920, 1080};

// The limit on each run of xdotool and xrandr made here.
inline constexpr std::chrono::milliseconds kPlacementToolTimeout{1000};

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Point&) const = default;
};

// The output of `xdotool getmouselocation --shell`: X= and Y= lines (a later line overwrites an
// earlier one, a value that does not parse is 0, a missing key leaves 0; other lines ignored).
Point parseMouseLocation(std::string_view output);

// The connected monitors in the output of `xrandr --current`, in printed order: from each line
// holding " connected " and an "x", the first field WIDTHxHEIGHT[+X+Y]. Never empty: without any
// such line the list is {kDefaultScreen}.
std::vector<ScreenRect> parseScreens(std::string_view output);

// The first rectangle holding (x, y), else the first of the list. REQUIRES: screens not empty.
ScreenRect screenForPoint(std::span<const ScreenRect> screens, std::int64_t x, std::int64_t y);

// Where a window of width x height (truncated to integers) opens next to the pointer `mouse`:
// 20 px right of and below the pointer, or 10 px left of / above it when it would cross the
// monitor's right / bottom edge, then pushed to 5 px inside the monitor's left / top edge. Without
// a pointer position: the centre of the first screen.
Point placeNearCursor(std::optional<Point> mouse, std::span<const ScreenRect> screens, double width,
                      double height);
// Where the window opens centred on the monitor under `mouse` (or on the first screen without a
// pointer position, unclamped): 5 px inside a left / top edge, 5 px inside a right / bottom edge,
// never left of / above the monitor.
Point placeCenterScreen(std::optional<Point> mouse, std::span<const ScreenRect> screens,
                        double width, double height);

// The pointer position from the X server, else from xdotool. Error: "xdotool not available: %w"
// when the tool is asked and cannot be run or fails (including the time limit).
base::Result<Point> getMousePosition();
// The monitors from RandR (in its order, `xrandr --listmonitors`), else from `xrandr --current`;
// {kDefaultScreen} when neither answers or none is listed.
std::vector<ScreenRect> getAllScreens();
// The monitor under (x, y), from a fresh getAllScreens.
ScreenRect getScreenForPoint(std::int64_t x, std::int64_t y);
// placeNearCursor / placeCenterScreen with a fresh pointer position and monitor list.
Point positionNearCursor(double width, double height);
Point positionCenterScreen(double width, double height);
// Moves window `windowID` (X window id in decimal) so that its frame's top-left corner lands at
// (x, y): through the window manager in-process, else with xdotool (waiting for it). Failures are
// ignored.
void moveWindow(const std::string& windowID, std::int64_t x, std::int64_t y);

}  // namespace vellumix::ui
