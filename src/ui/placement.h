#pragma once
// Where the history popup opens: next to the mouse pointer or in the middle of the monitor under
// it, kept inside that monitor. The desktop is asked through `xdotool` (pointer position, window
// move) and `xrandr` (monitors and their geometry); nothing is cached between shows.
//
// The parsing and the arithmetic are pure functions over the tools' output, so they can be
// checked against captured output; the functions without "parse"/"place" in their name run the
// tools. Every run carries a time limit of one second, so a hung tool never freezes the GUI
// thread for longer.
//
// THREAD-SAFETY: free functions without shared state; safe from any thread.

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

// The pointer position from xdotool. Error: "xdotool not available: %w" when it cannot be run or
// fails (including the time limit).
base::Result<Point> getMousePosition();
// The monitors from xrandr; {kDefaultScreen} when it cannot be run, fails, or lists none.
std::vector<ScreenRect> getAllScreens();
// The monitor under (x, y), from a fresh getAllScreens.
ScreenRect getScreenForPoint(std::int64_t x, std::int64_t y);
// placeNearCursor / placeCenterScreen with a fresh pointer position and monitor list.
Point positionNearCursor(double width, double height);
Point positionCenterScreen(double width, double height);
// Moves window `windowID` (X window id in decimal) to (x, y) with xdotool and waits for it.
// Failures are ignored.
void moveWindow(const std::string& windowID, std::int64_t x, std::int64_t y);

}  // namespace vellumix::ui
