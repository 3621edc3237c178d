#pragma once
// Clipboard change events from the X server: the gate in front of the monitor's look.
//
// The desktop gives no notice of a new clipboard content to a program that only runs tools, but
// the X server reports every change of the CLIPBOARD selection's owner through the XFixes
// extension (owner set, owner window destroyed, owner client closed). Copying in any X client,
// and a Wayland client through XWayland, sets the owner again. A watch drains those events
// without waiting, so an idle clipboard costs the monitor no child process at all.
//
// THREAD-SAFETY: a ChangeWatch is used by one task at a time (the monitor's poll task).

#include <functional>
#include <memory>

#include "base/error.h"

namespace vellumix::clipboard {

class ChangeWatch {
 public:
  enum class State {
    Quiet,    // no change event arrived since the last Poll
    Changed,  // at least one change event arrived since the last Poll
    Broken,   // the connection failed; the watch is of no further use
  };

  virtual ~ChangeWatch() = default;

  // Drains the pending events without waiting.
  virtual State Poll() = 0;
  // Why the watch broke (valid after Poll returned Broken).
  virtual base::Error Problem() const = 0;
};

// Opens a watch on the X display named by DISPLAY: one connection of its own, with XFixes
// selection-owner events on CLIPBOARD. Fails under Wayland (WAYLAND_DISPLAY set: the text tools
// then talk to the compositor, whose clipboard the X server does not see), without a display,
// and when the server lacks XFixes.
base::Result<std::unique_ptr<ChangeWatch>> OpenSelectionWatch();

using ChangeWatchOpener = std::function<base::Result<std::unique_ptr<ChangeWatch>>()>;

}  // namespace vellumix::clipboard
