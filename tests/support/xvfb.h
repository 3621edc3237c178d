#pragma once
// A private X server (Xvfb) for tests that need a real display: clipboard tools, key grabs,
// window placement. Picks a free display number itself (-displayfd), so tests may run in
// parallel. Optionally also starts openbox (a window manager) and a session bus (a PrivateBus).
//
// Usage:
//   XvfbServer x;                      // starts Xvfb; x.Ok() tells whether it came up
//   if (!x.Ok()) VX_SKIP_WITHOUT_DISPLAY(x.Problem());   // see support/display_required.h
//   setenv("DISPLAY", x.Display().c_str(), 1);
//
// With a window manager, the constructor returns once openbox manages new windows and gives them
// the focus; a test that needs it checks WindowManagerProblem() (a failure, not a reason to skip).

#include <sys/types.h>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vellumix::testing {

// A session bus of the test's own (dbus-daemon). It starts no service on demand: the services a
// machine has installed (a status-notifier watcher, a desktop portal, the accessibility bus) are
// not there unless the test provides them, so a test sees the same bus on a fresh machine and
// on a workstation full of desktop packages.
class PrivateBus {
 public:
  // Starts the bus, with `display` (":N", or empty) as its DISPLAY.
  explicit PrivateBus(const std::string& display = "");
  ~PrivateBus();  // stops the bus
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool Ok() const { return !address_.empty(); }
  // What went wrong when !Ok().
  const std::string& Problem() const { return problem_; }
  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& Address() const { return address_; }

 private:
  TempDir dir_;  // the bus's configuration
  std::string address_;
  std::string problem_;
  pid_t pid_ = -1;
};

class XvfbServer {
 public:
  struct Options {
    bool windowManager = false;  // also run openbox
    bool sessionBus = false;     // also run a PrivateBus; see BusAddress()
    std::string screen = "1920x1080x24";
    // ":N" to serve that display (it must be free); empty: the first free one.
    std::string display{};
    // Extensions the server runs without ("XTEST"), as Xvfb's -extension option names them.
    std::vector<std::string> disabledExtensions{};
  };
  XvfbServer();
  explicit XvfbServer(Options options);
  ~XvfbServer();  // stops everything it started, in reverse order
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Problem() const { return problem_; }
  // ":N"
  const std::string& Display() const { return display_; }
  const std::string& BusAddress() const { return bus_ ? bus_->Address() : noBus_; }
  // What openbox did not do while starting ("" when it is ready, or when it was not asked for).
  const std::string& WindowManagerProblem() const { return wmProblem_; }
  // The window manager's process (-1 when none was asked for): a test stops it (SIGSTOP) to be a
  // window manager that is slow to map and focus a window.
  pid_t WindowManagerPid() const { return wm_; }

 private:
  bool ok_ = false;
  std::string problem_;
  std::string display_;
  std::string wmProblem_;
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::unique_ptr<PrivateBus> bus_;
  std::string noBus_;
};

}  // namespace vellumix::testing
