#include "app/application.h"

namespace vellumix::app {

// FIXME: the assembly (control socket, database, clipboard, windows, tray) is not built yet;
// start-up ends here with status 0 once the directories and paths are prepared.
int RunApplication(const StartupState& /*state*/) { return 0; }

}  // namespace vellumix::app
