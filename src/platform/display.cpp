/*
 * Probes the X server with one throwaway connection.
 */
#include "platform/display.h"

#include <xcb/xcb.h>

#include <mutex>

#include "platform/x11/connect_lock.h"

namespace vellumix::platform {

bool CanOpenXDisplay() {
  std::lock_guard<std::mutex> g(x11::ConnectMutex());
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  const bool ok = conn != nullptr && xcb_connection_has_error(conn) == 0;
  // A failed xcb_connect still returns an object that must be freed.
  if (conn != nullptr) xcb_disconnect(conn);
  return ok;
}

}  // namespace vellumix::platform
