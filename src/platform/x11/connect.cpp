/*
 * Opens an xcb connection and finds the root window of the screen that the display name selects.
 * Connect applies the session checks and hands over to ConnectTo, which holds the shared lock only
 * while connecting.
 */
#include "platform/x11/connect.h"

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"
#include "platform/session.h"
#include "platform/x11/connect_lock.h"

namespace vellumix::x11::detail {

base::Result<Connected> Connect() {
  if (!platform::WaylandDisplayName().empty()) {
    return base::Error("Wayland session: the X server does not see the clipboard");
  }
  std::string display = platform::XDisplayName();
  if (display.empty()) return base::Error("DISPLAY is not set");
  return ConnectTo(display);
}

base::Result<Connected> ConnectTo(const std::string& display) {
  int screenNumber = 0;
  Conn conn;
  {
    std::lock_guard<std::mutex> connecting(x11::ConnectMutex());
    conn.reset(xcb_connect(display.c_str(), &screenNumber));
  }
  // xcb_connect returns a connection object even on failure, never null, so the error must be
  // asked for; Conn still releases the object on this return.
  if (int err = xcb_connection_has_error(conn.get())) {
    return base::Error(
        fmt::format("cannot connect to X display {} (xcb error {})", base::Quote(display), err));
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  // Screen 0 takes no step, screen 1 takes one.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return base::Error("X display has no such screen");
  Connected out;
  out.root = screens.data->root;
  out.conn = std::move(conn);
  return out;
}

}  // namespace vellumix::x11::detail
