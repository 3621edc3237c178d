#pragma once
// The user's D-Bus session bus, for desktop notifications and the desktop's colour preference.
//
// Only an explicit bus is used: DBUS_SESSION_BUS_ADDRESS, or the systemd user bus socket
// $XDG_RUNTIME_DIR/bus. Neither present means no bus; the program never autolaunches one.
//
// THREAD-SAFETY: FixSessionBusAddress sets an environment variable and must run before any other
// thread exists; SessionBus may be called from any thread; QDBusConnection's send() and call()
// are safe from any thread.

#include <QDBusConnection>
#include <optional>
#include <string>

namespace vellumix::ui {

// The address libdbus is given when the process has no bus: a transport it does not know, so
// that a connection fails at once instead of starting a bus.
inline constexpr const char* kNoSessionBus = "disabled:";

// Writes the bus this process uses into DBUS_SESSION_BUS_ADDRESS when it is unset: the systemd
// user bus when its socket exists, kNoSessionBus otherwise. Without it libdbus (through Qt's
// tray icon, which asks for a status-notifier watcher) runs dbus-launch and leaves a bus of its
// own running for the life of the display. Returns the address written, or "" when the variable
// was set already.
std::string FixSessionBusAddress();

// The connected session bus, or std::nullopt when there is none to connect to.
std::optional<QDBusConnection> SessionBus();

}  // namespace vellumix::ui
