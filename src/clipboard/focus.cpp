/*
 * Carries a window id as decimal text from the capture to the later activation, and prefixes each
 * failure with the step that failed.
 */
#include "clipboard/focus.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "platform/desktop.h"
#include "platform/tools/windows.h"

namespace vellumix::clipboard {

base::Result<std::string> CaptureActiveWindowID() {
  auto window = platform::Current().ActiveWindow();
  if (!window) return window.error().Wrap("focus: getactivewindow");
  return std::to_string(*window);
}

base::Status ActivateWindow(const std::string& windowID) {
  if (windowID.empty()) return base::Error("focus: activate: empty window id");
  const std::uint32_t window = tools::ParseWindowID(windowID);
  // Text that parses to 0 names no window, so it is refused here before the desktop is asked.
  if (window == 0) {
    return base::Error(
        fmt::format("focus: windowactivate {}: not a window id", base::Quote(windowID)));
  }
  if (auto st = platform::Current().ActivateWindow(window, kFocusToolTimeout); !st) {
    return st.error().Wrap(fmt::format("focus: windowactivate {}", base::Quote(windowID)));
  }
  return base::Ok();
}

std::string redactWindowID(std::string_view windowID) {
  if (windowID.empty()) return "<empty>";
  // The cut counts bytes: "12345678" becomes "123456…", while "123456" stays whole.
  if (windowID.size() > 6) return std::string(windowID.substr(0, 6)) + "…";
  return std::string(windowID);
}

}  // namespace vellumix::clipboard
