#include "app/desktop_switches.h"

namespace vellumix::app {

// FIXME: hand over to the desktop entry installer of the tray component once it is built; until
// then both switches end the process quietly with status 0.
int RunInstallDesktop() { return 0; }

int RunUninstallDesktop() { return 0; }

}  // namespace vellumix::app
