#pragma once
// The X-Resource extension's client ids, for the components of this folder (not part of their
// contract): which local process a window's client is, known for every local client whether or
// not its windows carry _NET_WM_PID.
//
// THREAD-SAFETY: each call makes requests on `conn` and waits for their replies; callers serialise
// their use of a connection themselves.

#include <xcb/xcb.h>

#include <cstdint>

namespace vellumix::x11::detail {

// Whether the server speaks X-Resource 1.2 or later (the version with client ids). One round
// trip; callers ask once per connection.
bool SpeaksClientIds(xcb_connection_t* conn);

// The process id of the local client that created `window`; 0 for a remote client or a window
// that is gone. REQUIRES: SpeaksClientIds(conn).
std::uint32_t LocalClientPID(xcb_connection_t* conn, xcb_window_t window);

}  // namespace vellumix::x11::detail
