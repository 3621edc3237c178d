#include "ui/placement.h"

#include <charconv>

#include "base/process.h"
#include "base/strings.h"
#include "platform/x11/window_queries.h"

namespace vellumix::ui {

namespace {

// A whole decimal integer with one optional sign; anything else does not parse.
std::optional<std::int64_t> parseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

Point centreOf(const ScreenRect& s, std::int64_t w, std::int64_t h) {
  return {s[0] + s[2] / 2 - w / 2, s[1] + s[3] / 2 - h / 2};
}

// The centred coordinate along one axis: origin, extent of the monitor, size of the window.
std::int64_t centreAxis(std::int64_t origin, std::int64_t extent, std::int64_t size) {
  std::int64_t v = origin + extent / 2 - size / 2;
  if (v < origin) v = origin + 5;
  if (v + size > origin + extent) {
    v = origin + extent - size - 5;
    if (v < origin) v = origin;
  }
  return v;
}

base::RunOptions limited() {
  base::RunOptions o;
  o.timeout = kPlacementToolTimeout;
  return o;
}

}  // namespace

Point parseMouseLocation(std::string_view output) {
  Point p;
  for (std::string_view line : base::Split(output, '\n')) {
    if (line.starts_with("X=")) p.x = parseInt(line.substr(2)).value_or(0);
    if (line.starts_with("Y=")) p.y = parseInt(line.substr(2)).value_or(0);
  }
  return p;
}

std::vector<ScreenRect> parseScreens(std::string_view output) {
  std::vector<ScreenRect> screens;
  for (std::string_view line : base::Split(output, '\n')) {
    if (line.find(" connected ") == std::string_view::npos ||
        line.find('x') == std::string_view::npos) {
      continue;
    }
    for (std::string_view field : base::Split(line, ' ')) {
      if (field.empty() || field.find('x') == std::string_view::npos) continue;
      const std::string_view geometry = field.substr(0, field.find('+'));
      const auto dims = base::Split(geometry, 'x');
      if (dims.size() != 2) continue;
      const auto w = parseInt(dims[0]);
      const auto h = parseInt(dims[1]);
      if (!w || !h) continue;
      std::int64_t x = 0;
      std::int64_t y = 0;
      if (field.find('+') != std::string_view::npos) {
        const auto parts = base::Split(field, '+');
        if (parts.size() >= 3) {
          x = parseInt(parts[1]).value_or(0);
          y = parseInt(parts[2]).value_or(0);
        }
      }
      screens.push_back({x, y, *w, *h});
      break;
    }
  }
  if (screens.empty()) screens.push_back(kDefaultScreen);
  return screens;
}

ScreenRect screenForPoint(std::span<const ScreenRect> screens, std::int64_t x, std::int64_t y) {
  for (const ScreenRect& s : screens) {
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
  if (auto pos = x11::PointerPosition()) return Point{pos->x, pos->y};
  auto run = base::Run("xdotool", {"getmouselocation", "--shell"}, limited());
  if (!run) return run.error().Wrap("xdotool not available");
  if (auto err = run->ExitError()) return err->Wrap("xdotool not available");
  return parseMouseLocation(run->out);
}

std::vector<ScreenRect> getAllScreens() {
  if (auto monitors = x11::Monitors()) {
    std::vector<ScreenRect> screens;
    for (const x11::Rect& m : *monitors) {
      if (m.width > 0 && m.height > 0) screens.push_back({m.x, m.y, m.width, m.height});
    }
    if (screens.empty()) screens.push_back(kDefaultScreen);
    return screens;
  }
  auto run = base::Run("xrandr", {"--current"}, limited());
  if (!run || !run->Success()) return {kDefaultScreen};
  return parseScreens(run->out);
}

ScreenRect getScreenForPoint(std::int64_t x, std::int64_t y) {
  const auto screens = getAllScreens();
  return screenForPoint(screens, x, y);
}

Point positionNearCursor(double width, double height) {
  auto mouse = getMousePosition();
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

void moveWindow(const std::string& windowID, std::int64_t x, std::int64_t y) {
  std::uint32_t window = 0;
  const auto [end, ec] =
      std::from_chars(windowID.data(), windowID.data() + windowID.size(), window);
  if (ec == std::errc() && end == windowID.data() + windowID.size() && window != 0) {
    auto st = x11::MoveFrame(window, x, y);
    if (st || !st.error().Is(x11::ErrNoDisplay)) return;
  }
  // Without a window id the active window is moved, whichever it is.
  std::vector<std::string> args;
  if (windowID.empty()) {
    args = {"getactivewindow", "windowmove", "--"};
  } else {
    args = {"windowmove", "--", windowID};
  }
  args.push_back(std::to_string(x));
  args.push_back(std::to_string(y));
  (void)base::Run("xdotool", args, limited());
}

}  // namespace vellumix::ui
