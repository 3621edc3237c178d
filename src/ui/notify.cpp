#include "ui/notify.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "ui/session_bus.h"

namespace vellumix::ui {

void SendNotification(const std::string& title, const std::string& body) {
  auto bus = SessionBus();
  if (!bus) return;
  QDBusMessage msg = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  msg << QStringLiteral("Vellumix")     // app_name
      << static_cast<uint>(0)           // replaces_id
      << QString()                      // app_icon
      << QString::fromStdString(title)  // summary
      << QString::fromStdString(body)   // body
      << QStringList()                  // actions
      << QVariantMap()                  // hints
      << static_cast<int>(-1);          // expire_timeout: the server's default
  // send() queues the message and returns: safe from any thread, never waits for the server.
  bus->send(msg);
}

}  // namespace vellumix::ui
