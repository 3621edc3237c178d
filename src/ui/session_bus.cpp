#include "ui/session_bus.h"

#include <sys/stat.h>
#include <mutex>
#include <string>

#include "base/fs.h"

namespace vellumix::ui {

std::optional<QDBusConnection> SessionBus() {
  std::string address = base::Getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address.empty()) {
    // Without the variable libdbus would autolaunch a bus of its own; use the systemd user bus
    // socket when there is one instead.
    const std::string runtime = base::Getenv("XDG_RUNTIME_DIR");
    if (runtime.empty()) return std::nullopt;
    const std::string socket = runtime + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    address = "unix:path=" + socket;
  }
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
