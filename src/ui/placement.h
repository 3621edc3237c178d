#pragma once
// Where the history popup opens: next to the mouse pointer or in the middle of the monitor under
// it, kept inside that monitor. Nothing is cached between shows.
//
// The pointer, the monitors and the frame move are asked of the process's desktop
// (platform/desktop.h); the arithmetic is pure. The popup asks on a task of its own, never on the
// GUI thread.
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

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Point&) const = default;
};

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

// The pointer position. Error: "xdotool not available: <cause>" when the desktop asks the tool and
// it cannot be run or fails (including the time limit).
base::Result<Point> getMousePosition();
// The monitors of the desktop (RandR's order, or `xrandr --current`'s where there is no X
// connection); {kDefaultScreen} when none answers or none is listed.
std::vector<ScreenRect> getAllScreens();
// The monitor under (x, y), from a fresh getAllScreens.
ScreenRect getScreenForPoint(std::int64_t x, std::int64_t y);
// placeNearCursor / placeCenterScreen with a fresh pointer position and monitor list.
Point positionNearCursor(double width, double height);
Point positionCenterScreen(double width, double height);
// Moves window `windowID` (X window id in decimal) so that its frame's top-left corner lands at
// (x, y), through the desktop; failures are ignored.
void moveWindow(const std::string& windowID, std::int64_t x, std::int64_t y);

}  // namespace vellumix::ui
