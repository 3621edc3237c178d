#include "clipboard/focus.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "clipboard/tool_run.h"
#include "platform/x11/window_queries.h"

namespace vellumix::clipboard {

base::Result<std::string> CaptureActiveWindowID() {
  // In-process when there is an X connection; xdotool only where there is none.
  auto window = x11::ActiveWindow();
  if (window) return std::to_string(*window);
  if (!window.error().Is(x11::ErrNoDisplay)) return window.error().Wrap("focus: getactivewindow");
  auto run = RunTool({"xdotool", {"getactivewindow"}, kFocusToolTimeout, {}});
  if (!run) return run.error().Wrap("focus: getactivewindow");
  std::string id(base::TrimSpace(run->out));
  if (id.empty()) return base::Error("focus: getactivewindow returned empty id");
  return id;
}

base::Status ActivateWindow(const std::string& windowID) {
  if (windowID.empty()) return base::Error("focus: activate: empty window id");
  auto run = RunTool({"xdotool", {"windowactivate", "--sync", windowID}, kFocusToolTimeout, {}});
  if (!run) {
    return run.error().Wrap(fmt::format("focus: windowactivate {}", base::Quote(windowID)));
  }
  return base::Ok();
}

std::string redactWindowID(std::string_view windowID) {
  if (windowID.empty()) return "<empty>";
  if (windowID.size() > 6) return std::string(windowID.substr(0, 6)) + "…";
  return std::string(windowID);
}

}  // namespace vellumix::clipboard
