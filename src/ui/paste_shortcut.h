#pragma once
// The paste key stroke for auto-paste: choose between "ctrl+v" and "ctrl+shift+v" from the names
// of the focused window's process and its ancestors, and send it with xdotool.
//
// Terminals, shells and editors run in them paste with ctrl+shift+v; a focused browser with
// ctrl+v; any other process gets ctrl+shift+v only when its own name or one of its first ten
// ancestors' names is one of kShiftVPasteProcesses (matched as whole names, see
// processInShiftVSet), and ctrl+v otherwise.
//
// Every ps and xdotool run is limited to kPasteToolTimeout.
//
// THREAD-SAFETY: no mutable state; callable from any thread. Each call runs child processes, so
// never call these on the GUI thread.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumix::ui {

inline constexpr std::chrono::milliseconds kPasteToolTimeout{2000};

inline constexpr std::string_view kPasteCtrlV = "ctrl+v";
inline constexpr std::string_view kPasteCtrlShiftV = "ctrl+shift+v";

// Process names whose windows paste with ctrl+shift+v (lower case).
inline constexpr std::array<std::string_view, 32> kShiftVPasteProcesses = {"gnome-terminal",
                                                                           "gnome-terminal-server",
                                                                           "kitty",
                                                                           "alacritty",
                                                                           "wezterm",
                                                                           "konsole",
                                                                           "xterm",
                                                                           "terminator",
                                                                           "tilix",
                                                                           "xfce4-terminal",
                                                                           "lxterminal",
                                                                           "mate-terminal",
                                                                           "foot",
                                                                           "st",
                                                                           "tmux",
                                                                           "screen",
                                                                           "bash",
                                                                           "zsh",
                                                                           "fish",
                                                                           "ssh",
                                                                           "vim",
                                                                           "nvim",
                                                                           "nano",
                                                                           "chrome",
                                                                           "chromium",
                                                                           "chrome-bin",
                                                                           "vivaldi",
                                                                           "brave",
                                                                           "edge",
                                                                           "firefox",
                                                                           "firefox-bin",
                                                                           "epiphany"};

// Words that mark a browser (a substring of the lower-cased name is enough).
inline constexpr std::array<std::string_view, 7> kBrowserWords = {
    "chrome", "chromium", "vivaldi", "brave", "edge", "firefox", "epiphany"};

// At most this many ancestors of the focused process are examined.
inline constexpr int kAncestorLimit = 10;

// What kind of clip is being pasted; it changes only the log line and the error text.
enum class PasteKind { Text, Image };

// Chooses the shortcut, logs it at DEBUG through the process-wide logger ("AutoPaste: selected
// shortcut"), and sends it with "xdotool key" to whichever window has the keyboard focus: the
// caller must have re-activated the target window first. Error:
// "autopaste: <cause> (shortcut=<s>, target="<redacted id>", is_image=<bool>)".
base::Status AutoPaste(const std::string& targetWindowID, PasteKind kind);

// "ctrl+v" or "ctrl+shift+v" for the focused window. Any failure to learn the focused process
// gives "ctrl+v".
std::string DetectPasteShortcut(PasteKind kind);

// The process id of the window with the keyboard focus ("xdotool getwindowfocus getwindowpid").
base::Result<long> focusedWindowPID();
// The command name of a process ("ps -p <pid> -o comm="), white space removed; may be empty.
base::Result<std::string> processName(long pid);
// The parent of a process ("ps -p <pid> -o ppid=").
base::Result<long> parentPID(long pid);

// True when `name` (trimmed, lower-cased) is a member of kShiftVPasteProcesses: equal to it; or,
// for a member of at least four characters, the member followed by a character that is neither a
// letter nor a digit and anything after it ("wezterm-gui", "tmux: server", "firefox-esr"); or
// exactly 15 bytes long (the kernel's truncated command name) and a prefix of the member
// ("gnome-terminal-"). Short names never match inside longer ones: "systemd" is not "st".
bool processInShiftVSet(std::string_view name);

// True when `name` (trimmed, lower-cased) contains one of kBrowserWords.
bool isBrowserProcessName(std::string_view name);

// True when the process is a browser, is in the set, or has one of its first kAncestorLimit
// ancestors in the set. Any failure of ps during the walk ends it with false.
bool wantsShiftVPaste(long pid);

}  // namespace vellumix::ui
