#pragma once
// Whether the GUI toolkit can reach its X server before it tries: without one the toolkit ends the
// process with an abort (and a core file), after logging a message that does not say what to do.
// The entry point asks first and ends with a clear line and status 1 instead.
//
// THREAD-SAFETY: any thread (the X connection is opened under the process-wide connect lock).

#include "platform/session.h"

namespace vellumix::platform {

// Opens, then closes, a connection to the X server named by DISPLAY. False when there is none.
bool CanOpenXDisplay();

}  // namespace vellumix::platform
