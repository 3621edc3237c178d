#pragma once
// Facts about other clients' windows, asked of the X server in-process.
//
// THREAD-SAFETY: each call opens a short connection of its own; callable from any thread. Each
// call waits on the X server, so never call these on the GUI thread.

#include <string>

#include "base/error.h"
#include "platform/x11/selection.h"

namespace vellumix::x11 {

// The two strings of a window's WM_CLASS property: the instance name and the class name.
struct WindowClass {
  std::string instance;
  std::string className;
};

// WM_CLASS of `window` on the display named by DISPLAY. A window without the property gives two
// empty strings. Errors: the connection errors of Selection::Open, "x11: no such window".
base::Result<WindowClass> GetWindowClass(WindowID window);

}  // namespace vellumix::x11
