/*
 * Runs the helper processes of display tests: Xvfb and, on request, a dbus-daemon and openbox,
 * each a forked child whose pid is kept so that it can be stopped and reaped. Xvfb and the bus
 * report where they can be reached as a line on a pipe, and reading that line is what counts as a
 * successful start. The display must be known before the bus and openbox are started with it, so
 * the X server comes first and is stopped last. Failures are kept as text for the caller to ask
 * for.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <xcb/xcb.h>

#include "base/fs.h"
#include "platform/x11/connect_lock.h"
#include "support/wait_for.h"

namespace vellumix::testing {
namespace {

// Starts argv with stdout going to `outFd` (or /dev/null when -1); returns the pid or -1.
pid_t spawn(std::vector<std::string> argv, int outFd, const std::string& display, int keepFd = -1) {
  pid_t pid = fork();
  // The parent leaves here, with -1 when fork failed; the rest runs in the child.
  if (pid != 0) return pid;
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(outFd >= 0 ? outFd : devnull, 1);
  dup2(devnull, 2);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  // Keeps the test's own files and pipes out of the child. keepFd stays open under its own number,
  // because the child is told that number on its command line.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != keepFd) close(fd);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp failed. _exit skips the exit handlers and stream buffers copied from
  // the parent; the pipe then closes, so a waiting readLine sees the end of file.
  _exit(127);
}

// Reads one line from fd within `timeout`.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto until = std::chrono::steady_clock::now() + timeout;
  // The deadline covers the whole line, not each byte. At the deadline or the end of file, what
  // has arrived so far is returned: "" when the child ended without writing, which the callers
  // take as a failed start.
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count());
    // The clamp matters because a negative timeout would make poll wait without limit, and the
    // deadline can pass between the loop's check and this call.
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) break;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

void stop(pid_t& pid) {
  // kill() with 0 or -1 would signal a whole group of processes. Since pid is set to -1 once the
  // child is reaped, stopping twice does nothing.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(2))) {
    pid = -1;
    return;
  }
  // Also ends a child that a test has suspended with SIGSTOP, for which SIGTERM only stays
  // pending. The wait after it may block, as SIGKILL cannot be ignored.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

xcb_atom_t internAtom(xcb_connection_t* conn, const char* name) {
  // The 0 asks the server to create the atom if it does not exist, so it can be looked up before
  // openbox has used the name.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// The windows a root window property of type WINDOW lists (empty when it is missing).
std::vector<xcb_window_t> windowsIn(xcb_connection_t* conn, xcb_window_t root,
                                    xcb_atom_t property) {
  std::vector<xcb_window_t> out;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      conn, xcb_get_property(conn, 0, root, property, XCB_ATOM_WINDOW, 0, 1024), nullptr);
  if (reply != nullptr && reply->format == 32) {
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    // The length is in bytes and an id takes four: 8 bytes are 2 windows. The request above reads
    // at most 1024 ids.
    out.assign(ids, ids + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return out;
}

xcb_window_t parentOf(xcb_connection_t* conn, xcb_window_t window) {
  xcb_query_tree_reply_t* reply = xcb_query_tree_reply(conn, xcb_query_tree(conn, window), nullptr);
  const xcb_window_t parent = reply != nullptr ? reply->parent : xcb_window_t{XCB_WINDOW_NONE};
  std::free(reply);
  return parent;
}

// Waits until the window manager has finished starting. Announcing itself on the root window
// (_NET_SUPPORTING_WM_CHECK) is not enough: openbox does so before it manages windows. So a probe
// window is mapped and must be taken over (put into a frame), made the active window on request
// (_NET_ACTIVE_WINDOW, as a pager asks) and, once destroyed, let go of (gone from
// _NET_CLIENT_LIST), so that the tests find no trace of it. Returns what did not happen, or "".
std::string waitForWindowManager(const std::string& display) {
  // Applies to each of the three waits on its own, so a slow start can take about 60 seconds in
  // all.
  constexpr auto kLimit = std::chrono::seconds(20);
  xcb_connection_t* conn = nullptr;
  int screenNumber = 0;
  {
    std::lock_guard<std::mutex> lock(x11::ConnectMutex());
    conn = xcb_connect(display.c_str(), &screenNumber);
  }
  // Closes the connection on every return below. xcb_connect gives an object even when it fails,
  // and that one must be released too.
  struct Disconnect {
    xcb_connection_t* conn;
    ~Disconnect() { xcb_disconnect(conn); }
  } disconnect{conn};
  if (xcb_connection_has_error(conn) != 0) return "no connection to " + display;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;
  const xcb_atom_t active = internAtom(conn, "_NET_ACTIVE_WINDOW");
  const xcb_atom_t clients = internAtom(conn, "_NET_CLIENT_LIST");

  const xcb_window_t probe = xcb_generate_id(conn);
  // No attributes are set, so override-redirect stays off and a running window manager gets to
  // handle the mapping.
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 16, 16, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, 0, nullptr);
  xcb_map_window(conn, probe);
  xcb_flush(conn);
  // Framing makes the probe a child of the frame, so its parent is no longer the root.
  if (!WaitUntil([&] { return parentOf(conn, probe) != root; }, kLimit)) {
    return "openbox did not take over a window";
  }
  const bool activated = WaitUntil(
      [&] {
        // Sent anew at each poll, so a request that openbox was not yet ready to act on does not
        // fail the wait.
        xcb_client_message_event_t ask{};
        ask.response_type = XCB_CLIENT_MESSAGE;
        ask.format = 32;
        ask.window = probe;
        ask.type = active;
        ask.data.data32[0] = 2;  // the request comes from a pager: always honoured
        ask.data.data32[1] = XCB_CURRENT_TIME;
        // The event goes to the root with these masks so that it reaches the window manager;
        // ask.window names the window to activate.
        xcb_send_event(conn, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ask));
        xcb_flush(conn);
        const auto now = windowsIn(conn, root, active);
        return !now.empty() && now.front() == probe;
      },
      kLimit);
  // Destroyed before the result is looked at, so the probe goes away on failure as well.
  xcb_destroy_window(conn, probe);
  xcb_flush(conn);
  if (!activated) return "openbox did not activate a window";
  if (!WaitUntil(
          [&] {
            const auto listed = windowsIn(conn, root, clients);
            return std::find(listed.begin(), listed.end(), probe) == listed.end();
          },
          kLimit)) {
    return "openbox did not let go of a destroyed window";
  }
  return "";
}

// A session bus as the system's session.conf makes it, less the folders of services started on
// demand and the machine's local additions.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateBus::PrivateBus(const std::string& display) {
  const std::string config = dir_.File("session.conf");
  if (!base::WriteFileAtomic(config, kBusConfig, 0644)) {
    problem_ = "the session bus's configuration could not be written";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    problem_ = "pipe failed";
    return;
  }
  // The daemon prints its address on descriptor 1, which spawn has pointed at the pipe. The
  // configuration lies in dir_, a member destroyed only after the destructor has stopped the
  // daemon.
  pid_ = spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, fds[1],
               display);
  // With the parent's copy of the write end open, a daemon that died at once would not show as end
  // of file, and readLine would wait its full 10 seconds.
  close(fds[1]);
  address_ = readLine(fds[0], std::chrono::seconds(10));
  close(fds[0]);
  if (address_.empty()) {
    problem_ = "dbus-daemon did not start";
    stop(pid_);
  }
}

PrivateBus::~PrivateBus() { stop(pid_); }

XvfbServer::XvfbServer() : XvfbServer(Options{}) {}

XvfbServer::XvfbServer(Options options) {
  int fds[2];
  if (pipe(fds) != 0) {
    problem_ = "pipe failed";
    return;
  }
  std::vector<std::string> args = {"Xvfb"};
  if (!options.display.empty()) args.push_back(options.display);
  // -displayfd names the pipe's write end, the same number passed to spawn as keepFd. -noreset
  // keeps the server's state when its last client disconnects.
  args.insert(args.end(), {"-displayfd", std::to_string(fds[1]), "-screen", "0", options.screen,
                           "-nolisten", "tcp", "-noreset"});
  for (const std::string& name : options.disabledExtensions) {
    args.insert(args.end(), {"-extension", name});
  }
  xvfb_ = spawn(args, -1, "", fds[1]);
  close(fds[1]);
  std::string number = readLine(fds[0], std::chrono::seconds(10));
  close(fds[0]);
  if (number.empty()) {
    problem_ = "Xvfb did not start (is the xvfb package installed?)";
    stop(xvfb_);
    return;
  }
  // Xvfb writes the bare number: "99" becomes ":99".
  display_ = ":" + number;

  if (options.sessionBus) {
    bus_ = std::make_unique<PrivateBus>(display_);
    // Leaves ok_ false although Xvfb is running; the destructor stops it.
    if (!bus_->Ok()) {
      problem_ = bus_->Problem();
      return;
    }
  }
  if (options.windowManager) {
    wm_ = spawn({"openbox"}, -1, display_);
    // A problem here does not clear ok_: the display itself is usable, and tests without need of
    // focus can go on.
    wmProblem_ = waitForWindowManager(display_);
  }
  ok_ = true;
}

XvfbServer::~XvfbServer() {
  stop(wm_);
  // Reset by hand because members are destroyed only after this body, which would be after the X
  // server has gone.
  bus_.reset();
  stop(xvfb_);
}

}  // namespace vellumix::testing
