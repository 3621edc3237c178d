#pragma once
// The desktop entry and the hicolor icons under the user's XDG data directory, written only on
// request (--install-desktop) and removed only when byte-identical to what the installer writes
// (--uninstall-desktop).
//
// Nothing here reports an error: a step that cannot be done is skipped and the rest goes on.
//
// THREAD-SAFETY: plain functions over the file system; meant for the entry point's main thread.

#include <string>

namespace vellumix::tray {

// The whole --install-desktop switch: InstallXDGIcons, InstallDesktopEntry, the notice on
// standard error. Returns the process exit status (always 0).
int RunInstallDesktop();

// The whole --uninstall-desktop switch: UninstallDesktop and the notice with the count on
// standard error. Returns the process exit status (always 0).
int RunUninstallDesktop();

// Writes the three icon sizes (and a copy of the system's hicolor index.theme) below
// <data home>/icons/hicolor, never overwriting an existing file.
void InstallXDGIcons();

// Writes <data home>/applications/vellumix.desktop unless that file exists already.
void InstallDesktopEntry();

// Removes the files the two installers write, each only when byte-identical to what they would
// write now. Returns the number of files removed (0 to 5).
int UninstallDesktop();

// The desktop entry text (eleven lines); depends only on the running executable's path.
std::string desktopEntry();

}  // namespace vellumix::tray
