#pragma once
// The user's D-Bus session bus, for desktop notifications and the desktop's colour preference.
//
// Only an explicit bus is used: DBUS_SESSION_BUS_ADDRESS, or the systemd user bus socket
// $XDG_RUNTIME_DIR/bus. Neither present means no bus; the program never autolaunches one.
//
// THREAD-SAFETY: SessionBus may be called from any thread; QDBusConnection's send() and call()
// are safe from any thread.

#include <QDBusConnection>
#include <optional>

namespace vellumix::ui {

// The connected session bus, or std::nullopt when there is none to connect to.
std::optional<QDBusConnection> SessionBus();

}  // namespace vellumix::ui
