#pragma once
// The desktop as the rest of the program sees it: one face for everything it asks of the display
// server and the desktop tools. The clipboard is owned (written) here; windows are found, asked
// about and activated here; the paste key stroke, the pointer, the monitors and the popup's frame
// go through here. The global shortcut is grabbed by platform/hotkeys/manager.h and the clipboard
// watched by platform/x11/selection.h, both chosen by the same session.
//
// Which implementation answers is decided in one place, Current(), from the session
// (platform/session.h):
//   - X11: in-process over the process's own X connections, with the desktop tools (xclip, xsel,
//     xdotool, xrandr) as the fallback for what cannot be done in-process at that moment;
//   - Wayland: the tools (wl-clipboard for the clipboard); windows are not reachable;
//   - no display: nothing is reachable; every call fails with ErrNoDesktop or answers empty.
// Tests put their own in place with SetForTesting.
//
// Window ids are X window ids; 0 is none.
//
// THREAD-SAFETY: every member may be called from any thread at the same time; implementations
// guard their own state. Most calls wait on the display server or a child process: never call
// them on the GUI thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/geometry.h"
#include "platform/session.h"
#include "platform/tools/clipboard.h"
#include "platform/tools/text_tools.h"

namespace vellumix::platform {

// There is no display to ask (no X server, or a session where windows are out of reach).
inline constexpr base::ErrorKind ErrNoDesktop{"platform: no desktop to ask"};

using WindowID = std::uint32_t;
using tools::ClipboardTargets;

enum class SelectionName {
  Clipboard,  // what ctrl+c / ctrl+v use
  Primary,    // the last selected text: what a middle click or a terminal's shift+Insert pastes
};

// What is known of a window's client; empty fields are unknown.
struct WindowFacts {
  std::uint32_t pid = 0;
  std::string processName;  // as /proc/PID/comm gives it
  std::string instance;     // WM_CLASS instance name
  std::string className;    // WM_CLASS class name
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // "x11", "tools" or "none", for the log.
  virtual std::string_view Name() const = 0;

  // --- The clipboard ---

  // Puts `text` on the selection and keeps serving it until another client takes the selection
  // or StopOwning is called. Errors: "clipboard: write text: <cause>".
  virtual base::Status WriteText(SelectionName which, std::string_view text) = 0;
  // Puts PNG bytes on the clipboard, likewise. Errors: "clipboard: write image: <cause>"
  // ("clipboard: write image: empty data" for no bytes, the current content left as it is).
  virtual base::Status WriteImage(std::string_view png) = 0;
  // Gives up everything this desktop serves; later writes fail. Called once at shut-down.
  virtual void StopOwning() = 0;
  // The window through which this desktop owns selections, or 0 when its writes go through the
  // tools (which own the selection from processes of their own): an owner change naming it is
  // the program's own write. The in-process owner is opened on the first write or this call.
  virtual WindowID OwnWindow() = 0;

  // Reads for where the clipboard is not watched in-process (polling): the text as the paste tool
  // gives it (an empty clipboard or one without text reads as empty text; errors "clipboard: read
  // text: <cause>"), the target list, and the image as PNG.
  virtual base::Result<std::string> ReadText() = 0;
  virtual ClipboardTargets ProbeClipboard() = 0;
  virtual base::Result<std::string> ReadImage() = 0;

  // --- Windows ---

  // The window the window manager names active.
  virtual base::Result<WindowID> ActiveWindow() = 0;
  // Activates `window` and waits, at most `limit`, until it is active and can take keys (has the
  // keyboard focus).
  virtual base::Status ActivateWindow(WindowID window, std::chrono::milliseconds limit) = 0;
  // The window with the keyboard focus.
  virtual base::Result<WindowID> FocusedWindow() = 0;
  // What is known of the window's client (nothing fails: unknown facts stay empty).
  virtual WindowFacts Facts(WindowID window) = 0;
  // Sends a key combination ("ctrl+v", "shift+Insert") to the window with the keyboard focus.
  virtual base::Status SendKeyStroke(std::string_view combination) = 0;

  // --- The pointer, the monitors, the popup's frame ---

  virtual base::Result<Position> PointerPosition() = 0;
  // The monitors, in the order the server lists them; may be empty.
  virtual std::vector<Rect> Monitors() = 0;
  // Moves the window's frame so that its top-left corner lands at (x, y). Failures are ignored.
  virtual void MoveFrame(WindowID window, std::int64_t x, std::int64_t y) = 0;
  // Keeps the window off the task bar and the pager. Failures are ignored.
  virtual void SkipTaskbar(WindowID window) = 0;
};

// The desktop of this process's session, chosen on the first call and chosen again when the
// session changes (tests move between displays); the one place where that choice is made.
Desktop& Current();

// A desktop of its own for the current session, chosen as Current() chooses: for a part of the
// program that owns the clipboard (what one desktop serves, StopOwning ends).
std::shared_ptr<Desktop> NewDesktop();

// Puts `desktop` in place of the chosen one until it is reset with nullptr.
void SetForTesting(std::shared_ptr<Desktop> desktop);

// The three implementations (Current chooses among them).
std::shared_ptr<Desktop> NewX11Desktop();
std::shared_ptr<Desktop> NewToolsDesktop();
// The tools with a given choice of text tools (tests put fake tools on PATH).
std::shared_ptr<Desktop> NewToolsDesktop(tools::TextTools textTools);
std::shared_ptr<Desktop> NewNoDesktop();

}  // namespace vellumix::platform
