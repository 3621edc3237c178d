#include "ui/session_bus.h"

#include <mutex>
#include <string>
#include <sys/stat.h>

#include "base/fs.h"

namespace vellumix::ui {

std::optional<QDBusConnection> SessionBus() {
  if (!base::Getenv("DBUS_SESSION_BUS_ADDRESS").empty()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) return bus;
    return std::nullopt;
  }
  // Without the variable libdbus would autolaunch a bus of its own; use the systemd user bus
  // socket when there is one instead.
  const std::string runtime = base::Getenv("XDG_RUNTIME_DIR");
  if (runtime.empty()) return std::nullopt;
  const std::string socket = runtime + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  static std::once_flag once;
  std::call_once(once, [&] {
    QDBusConnection::connectToBus(QString::fromStdString("unix:path=" + socket),
                                  QStringLiteral("vellumix-user-bus"));
  });
  QDBusConnection bus(QStringLiteral("vellumix-user-bus"));
  if (bus.isConnected()) return bus;
  return std::nullopt;
}

}  // namespace vellumix::ui
