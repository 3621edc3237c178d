/*
 * Reads the environment afresh on each call and derives the session and toolkit answers from it,
 * so two calls can differ when it changes in between. WAYLAND_DISPLAY outranks DISPLAY, and
 * QT_QPA_PLATFORM can override both for the toolkit questions.
 */
#include "platform/session.h"

#include "base/fs.h"

namespace vellumix::platform {

std::string_view String(Session session) {
  switch (session) {
    case Session::X11:
      return "x11";
    case Session::Wayland:
      return "wayland";
    case Session::None:
      return "none";
  }
  return "none";
}

std::string XDisplayName() { return base::Getenv("DISPLAY"); }

std::string WaylandDisplayName() { return base::Getenv("WAYLAND_DISPLAY"); }

Session CurrentSession() {
  if (!WaylandDisplayName().empty()) return Session::Wayland;
  if (!XDisplayName().empty()) return Session::X11;
  return Session::None;
}

bool NeedsXDisplay() {
  const std::string platform = base::Getenv("QT_QPA_PLATFORM");
  // Only the prefix counts: "xcb" and "xcb:x" pass, while "wayland;xcb" does not.
  if (!platform.empty()) return platform.rfind("xcb", 0) == 0;
  return WaylandDisplayName().empty();
}

bool HasVisibleDisplay() {
  const std::string platform = base::Getenv("QT_QPA_PLATFORM");
  if (platform == "offscreen" || platform == "minimal") return false;
  return NeedsXDisplay() || !WaylandDisplayName().empty();
}

}  // namespace vellumix::platform
