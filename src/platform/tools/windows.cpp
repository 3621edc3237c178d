/*
 * Runs xdotool, xrandr and ps as child processes and converts what they print into numbers,
 * positions and rectangles. The focus and key calls go through output, which passes a failed run
 * on as an error, while the pointer, monitor and move calls use base::Run with the shorter
 * placement limit and settle failures themselves. The parsers work on text alone and need no
 * display.
 */
#include "platform/tools/windows.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "base/process.h"
#include "base/strings.h"
#include "platform/tools/run.h"

namespace vellumix::tools {
namespace {

// A whole decimal integer with one optional sign; anything else does not parse.
std::optional<std::int64_t> parseInt(std::string_view s) {
  // std::from_chars accepts a minus but no plus, so a plus is stripped here; the second test keeps
  // "+-5" from passing as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check rejects trailing text: "12px" stops at the p and yields nothing.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

base::Result<std::string> output(std::string program, std::vector<std::string> args,
                                 std::chrono::milliseconds limit) {
  auto run = RunTool({std::move(program), std::move(args), limit, {}});
  if (!run) return run.error();
  return std::move(run->out);
}

base::Result<std::uint32_t> windowFrom(std::string_view out, std::string_view empty) {
  std::string_view id = base::TrimSpace(out);
  if (id.empty()) return base::Error(std::string(empty));
  // Zero doubles as the parse failure, so a printed "0" is also reported as not a window id.
  const std::uint32_t window = ParseWindowID(id);
  if (window == 0) return base::Error(fmt::format("not a window id: {}", base::Quote(id)));
  return window;
}

}  // namespace

std::uint32_t ParseWindowID(std::string_view text) {
  int base = 10;
  // std::from_chars does not accept a 0x prefix even in base 16, so it is removed first: "0x1f"
  // becomes "1f" and gives 31.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id, base);
  // A value too large for 32 bits sets ec and also gives 0.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return id;
}

base::Result<std::uint32_t> ActiveWindow() {
  std::string out = VX_TRY(output("xdotool", {"getactivewindow"}, kWindowToolTimeout));
  return windowFrom(out, "xdotool printed no window id");
}

base::Status ActivateWindow(std::uint32_t window) {
  VX_TRY(
      output("xdotool", {"windowactivate", "--sync", std::to_string(window)}, kWindowToolTimeout));
  return base::Ok();
}

base::Result<std::uint32_t> FocusedWindow() {
  std::string out = VX_TRY(output("xdotool", {"getwindowfocus"}, kWindowToolTimeout));
  return windowFrom(out, "xdotool getwindowfocus returned empty id");
}

base::Result<long> WindowPID(std::uint32_t window) {
  std::string out =
      VX_TRY(output("xdotool", {"getwindowpid", std::to_string(window)}, kWindowToolTimeout));
  std::string_view trimmed = base::TrimSpace(out);
  long value = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size()) {
    return base::Error(fmt::format("xdotool getwindowpid printed {}", base::Quote(trimmed)));
  }
  return value;
}

base::Result<std::string> ProcessName(long pid) {
  // The equals sign after comm gives the column an empty header, so ps prints the name alone.
  std::string out =
      VX_TRY(output("ps", {"-p", std::to_string(pid), "-o", "comm="}, kWindowToolTimeout));
  return std::string(base::TrimSpace(out));
}

base::Status SendKeyStroke(std::string_view combination) {
  VX_TRY(output("xdotool", {"key", std::string(combination)}, kWindowToolTimeout));
  return base::Ok();
}

base::Result<platform::Position> PointerPosition() {
  base::RunOptions limited;
  limited.timeout = kPlacementToolTimeout;
  auto run = base::Run("xdotool", {"getmouselocation", "--shell"}, limited);
  if (!run) return run.error().Wrap("xdotool not available");
  if (auto err = run->ExitError()) return err->Wrap("xdotool not available");
  return ParseMouseLocation(run->out);
}

std::vector<platform::Rect> Monitors() {
  base::RunOptions limited;
  limited.timeout = kPlacementToolTimeout;
  auto run = base::Run("xrandr", {"--current"}, limited);
  if (!run || !run->Success()) return {};
  return ParseMonitors(run->out);
}

void MoveWindow(std::uint32_t window, std::int64_t x, std::int64_t y) {
  std::vector<std::string> args;
  // With no id given, xdotool's chained getactivewindow supplies the window to windowmove within
  // the same run.
  if (window == 0) {
    args = {"getactivewindow", "windowmove", "--"};
  } else {
    args = {"windowmove", "--", std::to_string(window)};
  }
  // The "--" placed earlier ends option parsing, so a negative coordinate such as -1920 is not
  // read as an option.
  args.push_back(std::to_string(x));
  args.push_back(std::to_string(y));
  base::RunOptions limited;
  limited.timeout = kPlacementToolTimeout;
  (void)base::Run("xdotool", args, limited);
}

platform::Position ParseMouseLocation(std::string_view output) {
  platform::Position p;
  for (std::string_view line : base::Split(output, '\n')) {
    if (line.starts_with("X=")) p.x = parseInt(line.substr(2)).value_or(0);
    if (line.starts_with("Y=")) p.y = parseInt(line.substr(2)).value_or(0);
  }
  return p;
}

std::vector<platform::Rect> ParseMonitors(std::string_view output) {
  std::vector<platform::Rect> monitors;
  for (std::string_view line : base::Split(output, '\n')) {
    // The leading space keeps "disconnected" lines out. A connected output that is switched off
    // can still pass through the "x axis" in its line; it adds nothing, because the field "x" has
    // no numbers around it.
    if (line.find(" connected ") == std::string_view::npos ||
        line.find('x') == std::string_view::npos) {
      continue;
    }
    for (std::string_view field : base::Split(line, ' ')) {
      if (field.empty() || field.find('x') == std::string_view::npos) continue;
      // For "1920x1080+-1920+0" the size is what precedes the first plus, and splitting the whole
      // field on plus gives the offset -1920 and 0.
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
      monitors.push_back({x, y, *w, *h});
      // Stops at the first field that parses, so a line adds at most one rectangle.
      break;
    }
  }
  return monitors;
}

}  // namespace vellumix::tools
