#pragma once
// Whether the program can reach a display before the GUI toolkit tries: without one the toolkit
// ends the process with an abort (and a core file), after logging a message that does not say
// what to do. The entry point asks first and ends with a clear line and status 1 instead.
//
// THREAD-SAFETY: any thread (the X connection is opened under the process-wide connect lock).

#include <string>

namespace vellumix::app {

// True when the toolkit will need an X server: it runs on its X11 platform unless
// QT_QPA_PLATFORM names another one, or a Wayland session offers its own display
// (WAYLAND_DISPLAY set and QT_QPA_PLATFORM unset).
bool NeedsXDisplay();

// Opens, then closes, a connection to the X server named by DISPLAY. False when there is none.
bool CanOpenXDisplay();

}  // namespace vellumix::app
