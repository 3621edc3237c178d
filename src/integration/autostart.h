#pragma once
// Start at login through the XDG autostart directory: a desktop-entry file that every
// XDG-compliant desktop runs when the user logs in. A systemd user unit of the application is
// recognised and removed too, so a login start set up that way is detected and undone; the
// component never creates one.
//
// No state is kept in memory: the autostart file and what `systemctl --user` answers are the
// state. Each systemctl run has a time limit, so a hung service manager costs seconds, not the
// caller's thread.
//
// THREAD-SAFETY: plain functions over the file system and child processes; no locks. They read
// HOME, XDG_CONFIG_HOME and PATH from the environment.

#include <string>
#include <string_view>

#include "base/error.h"
#include "integration/desktop_exec.h"

namespace vellumix::autostart {

// Enable found the autostart file already holding exactly the text it would write.
inline constexpr base::ErrorKind ErrAlreadyEnabled{"autostart: already enabled"};
// The XDG step's own report of the same condition (Enable turns it into ErrAlreadyEnabled).
inline constexpr base::ErrorKind ErrXDGAlreadyInstalled{"autostart: xdg file already installed"};

// Writes the autostart file naming `programPath` (written as DesktopExecArg says). Returns
// ErrAlreadyEnabled, unwrapped, when the file holds exactly that text already; every other
// failure reads "autostart: xdg enable failed: ...", among them a path holding a line break
// ("... autostart: program path contains a line break: "<path>"", ErrPathHasLineBreak). Runs no
// systemctl.
base::Status Enable(const std::string& programPath);

// Removes the autostart file and, when systemd is available, disables and removes the user unit.
// Returns whether an autostart file was removed.
base::Result<bool> Disable();

// True when the autostart file exists; otherwise what the systemd unit check says (false without
// systemd).
base::Result<bool> IsEnabled();

// Brings the login start in line with `want`: disables when enabled and not wanted, enables with
// `programPath` when wanted and not enabled, else does nothing.
base::Status Reconcile(bool want, const std::string& programPath);

// The absolute path of the program a user starts (the front program, also when the GUI part
// asks), or "vellumix" when it cannot be determined.
std::string ProgramPath();

// The eight-line autostart file text for `programPath`. Fails, prefixed "autostart: ", when the
// path cannot be written as an Exec value (see DesktopExecArg).
base::Result<std::string> autostartFileText(std::string_view programPath);

}  // namespace vellumix::autostart
