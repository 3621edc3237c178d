#pragma once
// Opening an X connection for the components of this folder (not part of their contract).
//
// THREAD-SAFETY: Connect may be called from any thread; it holds x11::ConnectMutex while the
// connection is opened.

#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace vellumix::x11::detail {

struct Disconnect {
  void operator()(xcb_connection_t* conn) const { xcb_disconnect(conn); }
};
using Conn = std::unique_ptr<xcb_connection_t, Disconnect>;

struct Connected {
  Conn conn;
  xcb_window_t root = 0;
};

// A connection to the display named by DISPLAY and its screen's root window. Refuses under
// Wayland (WAYLAND_DISPLAY set: the X server, if any, is XWayland and does not see the
// compositor's clipboard) and without DISPLAY.
base::Result<Connected> Connect();

// A connection to `display` and its screen's root window, whatever the session (the window
// queries and the key stroke also reach XWayland). Errors: "cannot connect to X display "<d>"
// (xcb error N)", "X display has no such screen".
base::Result<Connected> ConnectTo(const std::string& display);

}  // namespace vellumix::x11::detail
