// Desktop notifications reach the org.freedesktop.Notifications service of the session bus, also
// when sent from a thread other than the GUI thread.
#include <gmock/gmock.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <thread>

#include "support/display_required.h"
#include "support/xvfb.h"
#include "ui/notify.h"

namespace vellumix::ui {
namespace {

// A notification server that records what it is asked to show.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public slots:
  // Qt matches an incoming call to a slot by name and argument types, so the unused parameters
  // must stay for the call to arrive here.
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    received.push_back({app, summary, body});
    // The id is the count after the push, so the first note gets 1 and no note gets 0, which is
    // not a valid notification id.
    return static_cast<uint>(received.size());
  }

 public:
  struct Note {
    QString app, summary, body;
  };
  // Needs no lock: the slot runs in the thread this object lives in, while that thread processes
  // events.
  std::vector<Note> received;
};

TEST(NotifyTest, SendsFromAnyThread) {
  vellumix::testing::XvfbServer::Options options;
  options.sessionBus = true;
  vellumix::testing::XvfbServer x(options);
  if (!x.Ok()) VX_SKIP_WITHOUT_DISPLAY(x.Problem());
  setenv("DBUS_SESSION_BUS_ADDRESS", x.BusAddress().c_str(), 1);

  QDBusConnection server =
      QDBusConnection::connectToBus(QString::fromStdString(x.BusAddress()), "fake-notifications");
  ASSERT_TRUE(server.isConnected());
  FakeNotifications fake;
  // The object goes up before the name is claimed, so a call sent to the name finds it.
  ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &fake,
                                    QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));

  std::thread sender([] {
    SendNotification("Vellumix", "auto-paste: could not reactivate previous window: <boom> & more");
  });
  // Joining before the second send fixes the order checked below. No events are processed
  // meanwhile, so the fake cannot answer yet.
  sender.join();
  SendNotification("Vellumix", "second");
  QElapsedTimer timer;
  timer.start();
  // The slot runs only inside processEvents; five seconds bound the wait if a note never comes.
  while (fake.received.size() < 2 && timer.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_EQ(fake.received.size(), 2u);
  EXPECT_EQ(fake.received[0].app, "Vellumix");
  EXPECT_EQ(fake.received[0].summary, "Vellumix");
  EXPECT_EQ(fake.received[0].body,
            "auto-paste: could not reactivate previous window: <boom> & more");
  EXPECT_EQ(fake.received[1].body, "second");

  server.unregisterService("org.freedesktop.Notifications");
  QDBusConnection::disconnectFromBus("fake-notifications");
  // Later tests in this process must not look for a bus that ends with x.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace vellumix::ui

#include "ui_notify_test.moc"
