#pragma once
// The desktop entry and the hicolor icons under the user's XDG data directory, written only on
// request (--install-desktop) and removed only when byte-identical to what the installer writes
// (--uninstall-desktop).
//
// Nothing here reports an error but a program path that no desktop entry can carry (a line
// break in it): a step that cannot be done is skipped and the rest goes on.
//
// A program installed with its package (the menu entry beside it, in ../share/applications)
// already has its menu entry and icons; --install-desktop then writes nothing.
//
// THREAD-SAFETY: plain functions over the file system; meant for the entry point's main thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumix::tray {

// The whole --install-desktop switch: InstallXDGIcons, InstallDesktopEntry, the notice on
// standard error naming the data directory used. Returns the process exit status: 0, or 1 when
// the program path cannot be written into a desktop entry (nothing is written then). A program
// installed with its package writes nothing and says where its menu entry is.
int RunInstallDesktop();

// The whole --uninstall-desktop switch: UninstallDesktop and the notice with the count and the
// data directory used on standard error. Returns the process exit status (always 0).
int RunUninstallDesktop();

// The menu entry installed with the package beside the running program
// (<prefix>/share/applications/io.github.vellumix.desktop for <prefix>/bin/vellumix), when there
// is one.
std::optional<std::string> PackagedMenuEntry();

// The directory `dir` as a notice names it for the user to paste into a shell: below HOME as
// ~/..., a path with characters the shell would take apart in single quotes.
std::string noticeDir(std::string_view dir);

// Writes the three icon sizes (and a copy of the system's hicolor index.theme) below
// <data home>/icons/hicolor, never overwriting an existing file.
void InstallXDGIcons();

// Writes <data home>/applications/vellumix.desktop unless that file exists already (or the
// entry text cannot be made).
void InstallDesktopEntry();

// Removes the files the two installers write, each only when byte-identical to what they would
// write now. Returns the number of files removed (0 to 5).
int UninstallDesktop();

// The desktop entry text (eleven lines); depends only on the running executable's path. Fails
// with "tray: desktop entry: program path contains a line break: "<path>""
// (autostart::ErrPathHasLineBreak) when that path holds a line break.
base::Result<std::string> desktopEntry();

}  // namespace vellumix::tray
