#pragma once
// The paste path's conversation with the X server, in-process: a key stroke sent through the
// XTEST extension, a window activated through the window manager (EWMH _NET_ACTIVE_WINDOW), and
// what the window with the keyboard focus is and which process shows it. No child process runs
// here; where these fail with ErrNoDisplay, ErrNoXTest or ErrNoKeycode the caller runs xdotool
// instead, which can do what this cannot (remap a spare key for a keysym the keyboard lacks).
//
// One connection of its own serves the whole process, opened on first use and opened again when
// DISPLAY changes or the connection broke (as in window_queries.h). It is kept apart from the
// window queries' connection because an activation waits on it for the window manager and
// listens to the root window meanwhile: the popup's queries never wait behind a paste.
//
// THREAD-SAFETY: every function may be called from any thread. The connection is guarded by one
// lock, held for a whole call: ActivateWindow holds it for up to its limit, so a key stroke asked
// for meanwhile is sent after the activation ended. Each call waits on the X server, so never
// call these on the GUI thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/x11/selection.h"

namespace vellumix::x11 {

inline constexpr base::ErrorKind ErrNoXTest{"x11: the X server lacks the XTEST extension"};
inline constexpr base::ErrorKind ErrNoKeycode{"x11: no key of the keyboard map gives the key"};
inline constexpr base::ErrorKind ErrActivationTimeout{
    "x11: the window manager did not activate the window in time"};
// The combination does not follow the syntax below; the detail says what is wrong.
inline constexpr base::ErrorKind ErrBadKeyCombination{"x11: not a key combination"};
// GetInputFocus names no window (the focus is None or PointerRoot).
inline constexpr base::ErrorKind ErrNoFocus{"x11: no window has the keyboard focus"};
// The window does not exist (any more).
inline constexpr base::ErrorKind ErrNoSuchWindow{"x11: no such window"};
// Neither _NET_WM_PID nor the X-Resource extension names the window's process.
inline constexpr base::ErrorKind ErrNoPID{"x11: the window's process is unknown"};

// A parsed key combination: the modifiers in the order given, and the key's keysym.
struct KeyCombination {
  enum class Modifier { Ctrl, Shift, Alt, Super };
  std::vector<Modifier> modifiers;
  std::uint32_t keysym = 0;
  bool operator==(const KeyCombination&) const = default;
};

// Parses a combination in xdotool's key syntax, restricted to what the paste needs: the
// modifiers ctrl, shift, alt and super, each at most once, joined by '+' with one key named as X
// spells keysyms ("ctrl+v", "shift+Insert", "ctrl+shift+v", "Return", "F5", "space"), or as a
// Unicode keysym ("U20AC") or a keysym's value ("0xff63"). Names are case-sensitive, as X's are
// ("v" and "V" are two keysyms). A name this parser does not know is an error, never a guess.
// Errors: ErrBadKeyCombination ("x11: not a key combination: <why>").
base::Result<KeyCombination> ParseKeyCombination(std::string_view combination);

// Sends `combination` (see ParseKeyCombination) through XTEST to whichever window has the
// keyboard focus, with the keyboard mapping as the server has it now (read on every call): the
// modifiers pressed in order, the key pressed and released, the modifiers released in reverse
// order. A key the map gives only with shift gets shift added. Modifier keys the user holds down
// that the combination does not name (say alt, still down from the popup's shortcut) are released
// first and pressed again afterwards, so that the program sees exactly the combination; lock keys
// (Caps Lock, Num Lock) are left alone. All key events are planned before the first one is sent
// and sent as one batch, so a failure never leaves a key pressed. Returns once the server has
// processed the events (one round trip), not once the program has acted on them.
// Errors: ErrBadKeyCombination, ErrNoDisplay, ErrNoXTest, ErrNoKeycode (no key of the map gives
// the keysym in its first group without AltGr, or a modifier has no key), "x11: send key: <cause>".
base::Status SendKeyStroke(std::string_view combination);

// Asks the window manager to activate `window` and waits until it has: a _NET_ACTIVE_WINDOW
// client message to the root window from a pager-like source (2), with the server's current time
// (taken from a property change on a window of this connection's own) and the active window as
// the requestor's, then the root's PropertyNotify and the window's FocusIn events until
// _NET_ACTIVE_WINDOW names `window` and the keyboard focus is in it, at most `limit`. A window
// that is active and focused already is left as it is. Without a window manager that supports
// _NET_ACTIVE_WINDOW (none announced in _NET_SUPPORTING_WM_CHECK, or its _NET_SUPPORTED lacks it)
// the window is raised and given the input focus directly. Errors: ErrNoDisplay, ErrNoSuchWindow
// (checked before anything is sent), ErrActivationTimeout, "x11: activate window: <cause>".
base::Status ActivateWindow(WindowID window, std::chrono::milliseconds limit);

// The window with the keyboard focus, as GetInputFocus names it (what `xdotool getwindowfocus`
// gives). Errors: ErrNoDisplay, ErrNoFocus, "x11: get input focus: <cause>".
base::Result<WindowID> FocusedWindow();

// The process id of the client that shows `window`: its _NET_WM_PID, else the X-Resource
// extension's local client pid (which also knows windows without the property and children of a
// toplevel). Errors: ErrNoDisplay, ErrNoSuchWindow, ErrNoPID.
base::Result<std::uint32_t> WindowPID(WindowID window);

// The command name of process `pid` from /proc/<pid>/comm, white space trimmed (what
// `ps -p <pid> -o comm=` prints; the kernel cuts it to 15 bytes). Errors: "x11: process <pid>:
// <errno text>".
base::Result<std::string> ProcessName(std::uint32_t pid);

}  // namespace vellumix::x11
