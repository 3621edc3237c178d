#pragma once
// A private X server (Xvfb) for tests that need a real display: clipboard tools, key grabs,
// window placement. Picks a free display number itself (-displayfd), so tests may run in
// parallel. Optionally also starts openbox (a window manager) and a session bus.
//
// Usage:
//   XvfbServer x;                      // starts Xvfb; x.Ok() tells whether it came up
//   if (!x.Ok()) VX_SKIP_WITHOUT_DISPLAY(x.Problem());   // see support/display_required.h
//   setenv("DISPLAY", x.Display().c_str(), 1);
//
// With a window manager, the constructor returns once openbox manages new windows and gives them
// the focus; a test that needs it checks WindowManagerProblem() (a failure, not a reason to skip).

#include <sys/types.h>
#include <string>
#include <vector>

namespace vellumix::testing {

class XvfbServer {
 public:
  struct Options {
    bool windowManager = false;  // also run openbox
    bool sessionBus = false;     // also run dbus-daemon --session; see BusAddress()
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
  const std::string& BusAddress() const { return busAddress_; }
  // What openbox did not do while starting ("" when it is ready, or when it was not asked for).
  const std::string& WindowManagerProblem() const { return wmProblem_; }
  // The window manager's process (-1 when none was asked for): a test stops it (SIGSTOP) to be a
  // window manager that is slow to map and focus a window.
  pid_t WindowManagerPid() const { return wm_; }

 private:
  bool ok_ = false;
  std::string problem_;
  std::string display_;
  std::string busAddress_;
  std::string wmProblem_;
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  pid_t bus_ = -1;
};

}  // namespace vellumix::testing
