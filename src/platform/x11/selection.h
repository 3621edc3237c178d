#pragma once
// The CLIPBOARD selection, spoken to in-process over an X connection of our own.
//
// A Selection tells when the clipboard changes owner (XFixes selection-owner events: owner set,
// owner window destroyed, owner client closed) and reads what the owner offers: the TARGETS list
// and the data of one target, with the incremental (INCR) protocol for large transfers. Every
// transfer has time limits, so an owner that never answers costs at most kTransferTimeout and
// one that trickles at most kTransferLimit, and a size limit, so an owner cannot make us hold
// more than the caller allows.
//
// Each transfer uses a fresh, unmapped requestor window that is destroyed afterwards: a late
// answer to an abandoned transfer goes to a window that no longer exists and can never be taken
// for the answer to a later one.
//
// This never writes the clipboard: that is the selection owner's (platform/x11/owner.h).
//
// THREAD-SAFETY: a Selection belongs to one task at a time (the clipboard monitor's). Its only
// shared entry point is the context passed to Wait and Read, which any thread may cancel.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vellumix::x11 {

// How long the owner may keep us waiting for its answer, and then for each chunk of an
// incremental transfer, before the transfer is abandoned.
inline constexpr std::chrono::milliseconds kTransferTimeout{2000};
// How long a whole transfer may take however steadily the owner sends (a large one goes in
// chunks, each of which costs a round trip through the owner).
inline constexpr std::chrono::milliseconds kTransferLimit{30000};

// The owner kept us waiting longer than kTransferTimeout, or the transfer took longer than
// kTransferLimit.
inline constexpr base::ErrorKind ErrTransferTimeout{
    "x11: the clipboard owner did not answer in time"};
// The owner refused the conversion (the target is not offered, or the owner vanished).
inline constexpr base::ErrorKind ErrTargetRefused{"x11: the clipboard owner refused the target"};
// The data is larger than the caller's limit; it was not read further.
inline constexpr base::ErrorKind ErrTooLarge{"x11: the clipboard content exceeds the size limit"};
// The owner answered with something that is not a valid answer.
inline constexpr base::ErrorKind ErrMalformed{"x11: the clipboard owner sent a malformed answer"};
// The connection to the X server failed; the Selection is of no further use.
inline constexpr base::ErrorKind ErrConnection{"x11: the X connection failed"};

// An X window id; 0 means none.
using WindowID = std::uint32_t;

// One target's data as the owner sent it.
struct Transfer {
  std::string data;
  std::string type;  // the name of the property type the owner set (for example "UTF8_STRING")
};

class Selection {
 public:
  enum class Wake {
    Changed,  // the owner changed since the previous Wait (also while a Read ran)
    Timeout,  // `until` passed without a change
    Done,     // the context ended
    Broken,   // the connection failed; see Problem()
  };

  ~Selection();
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

  // Opens a connection to the display named by DISPLAY (under x11::ConnectMutex) and asks for
  // CLIPBOARD owner events. Errors: "Wayland session: the X server does not see the clipboard"
  // (WAYLAND_DISPLAY set), "DISPLAY is not set", "cannot connect to X display "<d>" (xcb error N)",
  // "X server lacks the XFixes extension", and a few for refused setup requests.
  static base::Result<std::unique_ptr<Selection>> Open();

  // Waits until the owner changes, `until` passes, or `ctx` ends (an ended context gives Done at
  // once). A change that arrived since the previous call (including during a Read) is reported
  // at once; several coalesce into one.
  Wake Wait(const base::Context& ctx, std::optional<base::Clock::time_point> until);

  // How many owner changes this connection has seen so far (including ones not yet handed out by
  // Wait). Window ids are reused by later clients, so this, not the owner window, tells two
  // ownerships apart.
  std::uint64_t Changes() const;

  // The current owner window, asked of the server; 0 when the clipboard has no owner.
  base::Result<WindowID> Owner();

  // The names of the targets the owner offers. Errors: ErrTargetRefused (no TARGETS support),
  // ErrTransferTimeout, ErrMalformed, ErrTooLarge, ErrConnection, and the context's error.
  base::Result<std::vector<std::string>> Targets(const base::Context& ctx);

  // Converts the selection to `target` and reads the data, through INCR when the owner uses it.
  // More than `maxBytes` fails with ErrTooLarge. Other errors as for Targets.
  base::Result<Transfer> Read(const base::Context& ctx, std::string_view target,
                              std::size_t maxBytes);

  // Why Wait returned Broken (or a call failed with ErrConnection).
  base::Error Problem() const;

  // Facts about other clients' windows, for telling which application owns the clipboard. Each
  // costs a round trip; none fails: what the server does not tell is 0 or empty.
  //
  // The process id of the client that created `window`, from the X-Resource extension (which
  // knows it for every local client, whether or not its windows carry _NET_WM_PID); 0 for a
  // remote client, a window that is gone, or a server without the extension.
  std::uint32_t ClientPID(WindowID window);
  // The instance and class names of `window`'s WM_CLASS; empty when it has none.
  std::pair<std::string, std::string> ClassOf(WindowID window);
  // The window the root window's _NET_ACTIVE_WINDOW names (the focused one); 0 when none.
  WindowID ActiveWindow();

  class Impl;

 private:
  explicit Selection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumix::x11
