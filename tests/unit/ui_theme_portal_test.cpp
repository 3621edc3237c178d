// "system" follows the desktop's colour-scheme preference as the XDG desktop portal reports it,
// at start and when the portal announces a change. A fake portal on a private session bus.
// (A binary of its own: the preference is asked once per process.)
#include <gmock/gmock.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QWidget>

#include "support/display_required.h"
#include "support/xvfb.h"
#include "ui/theme.h"

namespace vellumix::ui {
namespace {

class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public slots:
  QDBusVariant Read(const QString& ns, const QString& key) {
    if (ns != "org.freedesktop.appearance" || key != "color-scheme")
      return QDBusVariant(QVariant());
    // The portal wraps the value in a second variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
  }

 public:
  uint scheme = 1;  // prefer dark
};

TEST(ThemePortalTest, SystemModeFollowsThePortal) {
  vellumix::testing::XvfbServer::Options options;
  options.sessionBus = true;
  vellumix::testing::XvfbServer x(options);
  if (!x.Ok()) VX_SKIP_WITHOUT_DISPLAY(x.Problem());
  setenv("DBUS_SESSION_BUS_ADDRESS", x.BusAddress().c_str(), 1);
  QDBusConnection server =
      QDBusConnection::connectToBus(QString::fromStdString(x.BusAddress()), "fake-portal");
  ASSERT_TRUE(server.isConnected());
  // The portal answers from a thread of its own, as another process would, while the GUI thread
  // waits for its answer.
  QThread portalThread;
  portalThread.start();
  auto* portal = new FakePortal;
  portal->moveToThread(&portalThread);
  QObject::connect(&portalThread, &QThread::finished, portal, &QObject::deleteLater);
  ASSERT_TRUE(server.registerObject("/org/freedesktop/portal/desktop", portal,
                                    QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(server.registerService("org.freedesktop.portal.Desktop"));

  QWidget window;
  window.show();
  SetCurrentTheme("system");
  InstallTheme(NewVellumixTheme());
  QApplication::sendPostedEvents();
  EXPECT_EQ(SystemVariant(), ThemeVariant::Dark);
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x1e1e1e));

  // The desktop switches to light: every window follows.
  QDBusMessage changed = QDBusMessage::createSignal(
      "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
  changed << QString("org.freedesktop.appearance") << QString("color-scheme")
          << QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint{2})));
  ASSERT_TRUE(server.send(changed));
  QElapsedTimer timer;
  timer.start();
  while (window.palette().color(QPalette::Window) != QColor(0xf5f5f5) && timer.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(SystemVariant(), ThemeVariant::Light);
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0xf5f5f5));

  // A forced mode ignores the desktop.
  SetCurrentTheme("dark");
  InstallTheme(NewVellumixTheme());
  QApplication::sendPostedEvents();
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x1e1e1e));
  server.unregisterObject("/org/freedesktop/portal/desktop");
  portalThread.quit();
  portalThread.wait();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace vellumix::ui

#include "ui_theme_portal_test.moc"
