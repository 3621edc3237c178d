#pragma once
// The paste key stroke for auto-paste: chosen from the focused window alone, and sent through the
// process's desktop (platform/desktop.h).
//
// A terminal emulator pastes with shift+Insert, and vellumix owns the primary selection as well
// as the clipboard for that paste: shift+Insert is the one key every common terminal binds to a
// paste (xterm, urxvt and st paste the primary selection with it and know no ctrl+shift+v by
// default; the VTE terminals, konsole, kitty, alacritty, foot, wezterm and the rest paste the
// primary selection with it too), while ctrl+shift+v reaches the program in xterm as a literal
// ^V and ctrl+v does so in every terminal. Everything else, browsers and programs started from a
// shell included, pastes with ctrl+v. A window is a terminal's when its client's process name or
// one of its WM_CLASS names is one of kTerminalNames (matched as whole names, see
// processInShiftVSet). Who started the program does not matter: a GUI program started from a
// shell is still a GUI program.
//
// What the desktop does not know of the focused window (no _NET_WM_PID, no X connection) simply
// does not count.
//
// THREAD-SAFETY: no mutable state; callable from any thread. Each call waits on the display
// server, so never call these on the GUI thread.

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/desktop.h"

namespace vellumix::ui {

inline constexpr std::string_view kPasteCtrlV = "ctrl+v";
// The terminals' paste key (key names as X spells them).
inline constexpr std::string_view kPasteShiftInsert = "shift+Insert";

// Terminal emulators (lower case): process names and WM_CLASS names of windows that paste with
// shift+Insert. Debian's st runs as "stterm" with the class "st-256color".
inline constexpr std::array<std::string_view, 31> kTerminalNames = {"gnome-terminal",
                                                                    "gnome-terminal-server",
                                                                    "kitty",
                                                                    "alacritty",
                                                                    "wezterm",
                                                                    "wezterm-gui",
                                                                    "konsole",
                                                                    "xterm",
                                                                    "uxterm",
                                                                    "urxvt",
                                                                    "rxvt",
                                                                    "terminator",
                                                                    "tilix",
                                                                    "xfce4-terminal",
                                                                    "lxterminal",
                                                                    "mate-terminal",
                                                                    "qterminal",
                                                                    "terminology",
                                                                    "sakura",
                                                                    "guake",
                                                                    "tilda",
                                                                    "foot",
                                                                    "footclient",
                                                                    "st",
                                                                    "stterm",
                                                                    "st-256color",
                                                                    "ghostty",
                                                                    "contour",
                                                                    "kgx",
                                                                    "x-terminal-emulator",
                                                                    "terminal"};

// What kind of clip is being pasted; it changes only the log line and the error text.
enum class PasteKind { Text, Image };

// Puts `text` in the primary selection (through the process's desktop).
using PrimaryWriter = std::function<base::Status(std::string_view text)>;
PrimaryWriter ProcessPrimaryWriter();

// Chooses the shortcut, logs it at DEBUG through the process-wide logger ("AutoPaste: selected
// shortcut"), and sends it to whichever window has the keyboard focus: the
// caller must have re-activated the target window first and put the clip on the clipboard.
// Before shift+Insert the clip's `text` is written to the primary selection with `ownPrimary`.
// An image goes to no terminal (it would paste the primary selection's old text): error
// "autopaste: a terminal cannot take an image; it is on the clipboard". Other errors:
// "autopaste: <cause> (shortcut=<s>, target="<redacted id>", is_image=<bool>)".
base::Status AutoPaste(const std::string& targetWindowID, PasteKind kind, std::string_view text,
                       const PrimaryWriter& ownPrimary);

// "ctrl+v" or "shift+Insert" for the focused window. Any failure to learn about the focused
// window gives "ctrl+v".
std::string DetectPasteShortcut(PasteKind kind);

// True when `name` (trimmed, lower-cased) is a member of kTerminalNames: equal to it; or, for a
// member of at least four characters, the member followed by a character that is neither a
// letter nor a digit and anything after it ("wezterm-gui", "xterm-256color"); or exactly 15 bytes
// long (the kernel's truncated command name) and a prefix of the member ("gnome-terminal-").
// Short names never match inside longer ones: "systemd" is not "st". A reverse-domain WM_CLASS
// ("org.wezfurlong.wezterm") is matched by its last part.
bool processInShiftVSet(std::string_view name);

// True when the window's client process or its WM_CLASS names a terminal (see above).
bool wantsShiftVPaste(const platform::WindowFacts& facts);

}  // namespace vellumix::ui
