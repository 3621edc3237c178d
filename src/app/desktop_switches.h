#pragma once
// The two switches that install or remove the desktop entry and icons and then end the process.
// Each writes its own notice on standard error and returns the process exit status.
//
// THREAD-SAFETY: meant for the entry point's main thread only.

namespace vellumix::app {

// --install-desktop.
int RunInstallDesktop();

// --uninstall-desktop.
int RunUninstallDesktop();

}  // namespace vellumix::app
