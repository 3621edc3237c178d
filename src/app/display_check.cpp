/*
 * Judges from the environment alone whether an X server is needed, and probes for one with a brief
 * xcb connection.
 */
#include "app/display_check.h"

#include <xcb/xcb.h>

#include <mutex>

#include "base/fs.h"
#include "base/xconnect.h"

namespace vellumix::app {

bool NeedsXDisplay() {
  const std::string platform = base::Getenv("QT_QPA_PLATFORM");
  if (!platform.empty()) return platform.rfind("xcb", 0) == 0;
  return base::Getenv("WAYLAND_DISPLAY").empty();
}

bool CanOpenXDisplay() {
  std::lock_guard<std::mutex> g(base::XConnectMutex());
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  // xcb_connect reports failure through an error state on the object it returns, which still has
  // to be disconnected.
  const bool ok = conn != nullptr && xcb_connection_has_error(conn) == 0;
  if (conn != nullptr) xcb_disconnect(conn);
  return ok;
}

}  // namespace vellumix::app
