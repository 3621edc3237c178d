#pragma once
// The single-instance control socket.
//
// A Unix-domain stream socket in the data directory tells a new start whether an instance already
// runs, and carries the commands a second start sends: "popup" (optionally followed by one
// newline), which gets no answer, and the command lines of CommandFn below, each answered with one
// line. A connection without data is a liveness probe.
//
// Connections from another user are refused: the socket file keeps the default permissions, so
// the peer's credentials are checked before anything is read.
//
// THREAD-SAFETY: the functions may be called from any thread; ListenForPopupSignal blocks and is
// meant to run on a task of its own.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"

namespace vellumix::app {

// Asks a running instance, if any. Returns true when one answered (the caller then exits with
// status 0); with `popup` set it also forwards the popup command. A socket file that nobody
// answers on is left over from an instance that is gone: it is removed and false returned.
bool TryForwardToExisting(const std::string& socketPath, bool popup, base::Logger& log);

// Why ReachInstance found no instance to talk to.
inline constexpr base::ErrorKind ErrNotRunning{"not running"};
// The instance at the socket belongs to another user: its socket file is another user's (its
// peer check would refuse this process, root included), or the file modes keep this process out.
inline constexpr base::ErrorKind ErrPermissionDenied{"permission denied"};

// Connects to the running instance: a connected descriptor, or ErrNotRunning when nobody answers
// (the socket file is left alone), or ErrPermissionDenied ("permission denied: <path> belongs to
// another user (uid N)", "permission denied: <path>: <system error>").
base::Result<int> ReachInstance(const std::string& socketPath);

// The two halves of TryForwardToExisting, for the front program. ConnectToInstance is
// ReachInstance with -1 for either failure. ForwardTo sends the request of this start over it and
// closes it: a forwarded popup request is logged at DEBUG only (it succeeds quietly), a start
// without one at INFO "vellumix is already running".
int ConnectToInstance(const std::string& socketPath);
void ForwardTo(int fd, bool popup, base::Logger& log);
// As TryForwardToExisting, but leaves a socket file that nobody answers on where it is: used by a
// start that knows another process holds the instance lock and is about to listen there.
bool ForwardToRunning(const std::string& socketPath, bool popup, base::Logger& log);

// Serves the socket until `ctx` ends: removes whatever is at the path, listens, and starts a
// short task per connection that calls `showPopup` for a valid command. Returns when `ctx` ends
// (closing the listener, removing the socket file and waiting for the connection tasks, which
// end within a tenth of a second of it) or at once when the listener cannot be created (WARN
// line; the application runs on without forwarding).
// Answers a command line other than "popup": true when the line is one it knows, with the one-line
// answer (without its newline) in the second argument; false leaves the line unknown.
using CommandFn = std::function<bool(std::string_view line, std::string& reply)>;

void ListenForPopupSignal(const base::Context& ctx, const std::string& socketPath,
                          std::function<void()> showPopup, std::shared_ptr<base::Logger> log,
                          CommandFn onCommand = {});

// Handles one accepted connection (exposed for tests): reads once, at most 64 bytes, and acts on
// the command. Closes `fd` however it ends. Gives up on a silent client after two seconds, or
// when `ctx` ends.
void HandleIPCConn(int fd, const std::function<void()>& showPopup, base::Logger& log,
                   const base::Context& ctx, const CommandFn& onCommand = {});

}  // namespace vellumix::app
