#include "ui/session_bus.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <mutex>
#include <string>

#include "base/fs.h"

namespace vellumix::ui {
namespace {

// The systemd user bus, or "" when its socket is not there.
std::string userBusAddress() {
  const std::string runtime = base::Getenv("XDG_RUNTIME_DIR");
  if (runtime.empty()) return "";
  const std::string socket = runtime + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return "";
  return "unix:path=" + socket;
}

}  // namespace

std::string FixSessionBusAddress() {
  if (!base::Getenv("DBUS_SESSION_BUS_ADDRESS").empty()) return "";
  std::string address = userBusAddress();
  if (address.empty()) address = kNoSessionBus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return address;
}

std::optional<QDBusConnection> SessionBus() {
  std::string address = base::Getenv("DBUS_SESSION_BUS_ADDRESS");
  // Without the variable libdbus would autolaunch a bus of its own; use the systemd user bus
  // socket when there is one instead.
  if (address.empty()) address = userBusAddress();
  if (address.empty() || address == kNoSessionBus) return std::nullopt;
  // One named connection per address, made on first use and shared afterwards.
  static std::mutex mu;
  std::lock_guard<std::mutex> g(mu);
  const QString name = QStringLiteral("vellumix-session:") + QString::fromStdString(address);
  QDBusConnection bus(name);
  if (!bus.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
  }
  if (!bus.isConnected()) return std::nullopt;
  return bus;
}

}  // namespace vellumix::ui
