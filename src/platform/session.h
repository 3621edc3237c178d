#pragma once
// Which desktop this process runs on, decided once at start from its environment: an X server, a
// Wayland compositor, or none. Everything else in the program asks this component, never the
// environment, so the decision lives in one place.
//
// This part links nothing of the display server's libraries, so the front program (which must stay
// small) can name the display it starts for.
//
// THREAD-SAFETY: any thread; nothing here is cached.

#include <string>
#include <string_view>

namespace vellumix::platform {

enum class Session {
  X11,      // DISPLAY set, WAYLAND_DISPLAY unset
  Wayland,  // WAYLAND_DISPLAY set (an X server beside it is XWayland)
  None,     // neither
};

// "x11", "wayland", "none".
std::string_view String(Session session);

// The session of this process's environment, read on every call (tests change it).
Session CurrentSession();

// The display name of the X server this process talks to (DISPLAY); empty when unset.
std::string XDisplayName();
// The Wayland display this process talks to (WAYLAND_DISPLAY); empty when unset.
std::string WaylandDisplayName();

// True when the toolkit will need an X server: it runs on its X11 platform unless
// QT_QPA_PLATFORM names another one, or a Wayland session offers its own display
// (WAYLAND_DISPLAY set and QT_QPA_PLATFORM unset).
bool NeedsXDisplay();

// True when the toolkit will show windows somewhere a user sees them: an X server or a Wayland
// compositor, and QT_QPA_PLATFORM not "offscreen" or "minimal".
bool HasVisibleDisplay();

}  // namespace vellumix::platform
