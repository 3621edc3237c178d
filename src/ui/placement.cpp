/*
 * Works out the top-left corner at which a window should open, from the pointer and the monitor
 * rectangles, and moves a window there on request. The position functions fetch a fresh pointer
 * and monitor list and pass them to the place functions, which only calculate. A missing pointer
 * is not an error: it leads to the centre of the first monitor. That relies on getAllScreens
 * returning at least one rectangle.
 */
#include "ui/placement.h"

#include "platform/desktop.h"
#include "platform/tools/windows.h"

namespace vellumix::ui {

namespace {

Point centreOf(const ScreenRect& s, std::int64_t w, std::int64_t h) {
  return {s[0] + s[2] / 2 - w / 2, s[1] + s[3] / 2 - h / 2};
}

// The centred coordinate along one axis: origin, extent of the monitor, size of the window.
std::int64_t centreAxis(std::int64_t origin, std::int64_t extent, std::int64_t size) {
  // A window that fits keeps this centred value; a larger one ends at `origin`. With origin 0,
  // extent 1000 and size 1200, v goes from -100 to 5, then to -205, and finally to 0.
  std::int64_t v = origin + extent / 2 - size / 2;
  if (v < origin) v = origin + 5;
  if (v + size > origin + extent) {
    v = origin + extent - size - 5;
    if (v < origin) v = origin;
  }
  return v;
}

}  // namespace

ScreenRect screenForPoint(std::span<const ScreenRect> screens, std::int64_t x, std::int64_t y) {
  for (const ScreenRect& s : screens) {
    // Right and bottom edges are exclusive, so with two 1920 px monitors side by side x = 1920
    // belongs to the second one.
    if (s[0] <= x && x < s[0] + s[2] && s[1] <= y && y < s[1] + s[3]) return s;
  }
  return screens.front();
}

Point placeNearCursor(std::optional<Point> mouse, std::span<const ScreenRect> screens, double width,
                      double height) {
  const auto w = static_cast<std::int64_t>(width);
  const auto h = static_cast<std::int64_t>(height);
  if (!mouse) return centreOf(screens.front(), w, h);
  const ScreenRect s = screenForPoint(screens, mouse->x, mouse->y);
  std::int64_t x = mouse->x + 20;
  // On a 1920x1080 monitor at (0, 0), a 400x600 window with the pointer at (1800, 700) flips on
  // both axes and opens at (1390, 90). The left and top checks come last, so they win when neither
  // side has room.
  if (mouse->x + w + 20 > s[0] + s[2]) x = mouse->x - w - 10;
  std::int64_t y = mouse->y + 20;
  if (mouse->y + h + 20 > s[1] + s[3]) y = mouse->y - h - 10;
  if (x < s[0]) x = s[0] + 5;
  if (y < s[1]) y = s[1] + 5;
  return {x, y};
}

Point placeCenterScreen(std::optional<Point> mouse, std::span<const ScreenRect> screens,
                        double width, double height) {
  const auto w = static_cast<std::int64_t>(width);
  const auto h = static_cast<std::int64_t>(height);
  if (!mouse) return centreOf(screens.front(), w, h);
  const ScreenRect s = screenForPoint(screens, mouse->x, mouse->y);
  return {centreAxis(s[0], s[2], w), centreAxis(s[1], s[3], h)};
}

base::Result<Point> getMousePosition() {
  auto pos = platform::Current().PointerPosition();
  if (!pos) return pos.error();
  return Point{pos->x, pos->y};
}

std::vector<ScreenRect> getAllScreens() {
  std::vector<ScreenRect> screens;
  for (const platform::Rect& m : platform::Current().Monitors()) {
    // An empty rectangle holds no point, yet as first in the list it could still be picked as the
    // fallback.
    if (m.width > 0 && m.height > 0) screens.push_back({m.x, m.y, m.width, m.height});
  }
  if (screens.empty()) screens.push_back(kDefaultScreen);
  return screens;
}

ScreenRect getScreenForPoint(std::int64_t x, std::int64_t y) {
  const auto screens = getAllScreens();
  return screenForPoint(screens, x, y);
}

Point positionNearCursor(double width, double height) {
  auto mouse = getMousePosition();
  // The place functions see this list through a span, so it has to stay alive until they return.
  const auto screens = getAllScreens();
  return placeNearCursor(mouse ? std::optional<Point>(*mouse) : std::nullopt, screens, width,
                         height);
}

Point positionCenterScreen(double width, double height) {
  auto mouse = getMousePosition();
  const auto screens = getAllScreens();
  return placeCenterScreen(mouse ? std::optional<Point>(*mouse) : std::nullopt, screens, width,
                           height);
}

// The corner is passed on as given; keeping it on a monitor is left to the place functions.
void moveWindow(const std::string& windowID, std::int64_t x, std::int64_t y) {
  // Without a window id the active window is moved, whichever it is.
  platform::Current().MoveFrame(tools::ParseWindowID(windowID), x, y);
}

}  // namespace vellumix::ui
