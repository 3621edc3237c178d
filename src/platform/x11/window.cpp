/*
 * Looks up one window's WM_CLASS over a connection made for that single call, so nothing is kept
 * between calls.
 */
#include "platform/x11/window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/x11/connect.h"

namespace vellumix::x11 {

base::Result<WindowClass> GetWindowClass(WindowID window) {
  detail::Connected connected = VX_TRY(detail::Connect());
  xcb_connection_t* conn = connected.conn.get();
  xcb_generic_error_t* error = nullptr;
  // WM_CLASS is two NUL-terminated strings; 1 KiB is far more than any real one.
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(
          conn, xcb_get_property(conn, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
          &error),
      &std::free);
  // A window without WM_CLASS is no error: the reply comes with an empty value and both names end
  // up empty. A failed connection leaves `error` null too, hence the separate check of `reply`.
  if (error != nullptr) {
    std::free(error);
    return base::Error("x11: no such window");
  }
  if (!reply) return base::Error("x11: the X connection failed");
  std::string value(static_cast<const char*>(xcb_get_property_value(reply.get())),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  WindowClass out;
  std::size_t nul = value.find('\0');
  out.instance = value.substr(0, nul);
  if (nul != std::string::npos) {
    std::size_t end = value.find('\0', nul + 1);
    // For "xterm\0XTerm\0", `nul` is 5 and `end` 11, giving 5 characters from index 6. Without the
    // final NUL, the rest of the value is taken.
    out.className = value.substr(nul + 1, end == std::string::npos ? end : end - nul - 1);
  }
  return out;
}

}  // namespace vellumix::x11
