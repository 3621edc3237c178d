// The real tray on a private X server: with a tray host (trayer) the icon docks, its menu opens
// from the icon and its entries reach the callbacks; with a status-notifier host on the session
// bus the menu is exported there and its entries reach the callbacks the same way.
//
// The programs started here get a session bus of the test's own, never the one of the desktop
// the tests were started from: Qt hands the icon to a status-notifier watcher when the bus has
// one (a workstation's desktop, or a service installed there and started on demand), and then
// no icon docks in trayer. The fixture plays such a desktop on every machine: the test process's
// own session bus offers a watcher with a host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <xcb/xcb.h>

#include "base/fs.h"
#include "base/process.h"
#include "support/display_required.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xvfb.h"

namespace vellumix::tray {
namespace {

using namespace std::chrono_literals;

using ::vellumix::testing::WaitUntil;

// A status-notifier watcher (what a desktop's panel runs) that reports a host and records the
// items that register with it.
class FakeWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)

 public:
  // Offers the watcher on the bus at `address`; false when that fails.
  bool Serve(const std::string& address, const QString& connectionName) {
    name_ = connectionName;
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(address), connectionName);
    return bus.isConnected() &&
           bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                              QDBusConnection::ExportAllContents) &&
           bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
  }
  ~FakeWatcher() override {
    if (!name_.isEmpty()) QDBusConnection::disconnectFromBus(name_);
  }
  QDBusConnection Bus() const { return QDBusConnection(name_); }

  bool IsStatusNotifierHostRegistered() const { return true; }
  int ProtocolVersion() const { return 0; }
  QStringList RegisteredStatusNotifierItems() const { return items_; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service) { items_.push_back(service); }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  QString name_;
  QStringList items_;
};

// The entries of an exported menu (com.canonical.dbusmenu) as a host shows them: the label, or
// "-" for a separator, then " (disabled)" and " [checkmark]" where they apply; with the ids a
// host sends clicks for.
struct ExportedMenu {
  std::vector<std::string> entries;
  std::vector<int> ids;
};

ExportedMenu ReadExportedMenu(const QDBusArgument& layout) {
  ExportedMenu menu;
  int id = 0;
  QVariantMap properties;
  layout.beginStructure();
  layout >> id >> properties;
  layout.beginArray();
  while (!layout.atEnd()) {
    QDBusVariant child;
    layout >> child;
    const auto entry = qvariant_cast<QDBusArgument>(child.variant());
    int childId = 0;
    QVariantMap p;
    entry.beginStructure();
    entry >> childId >> p;
    entry.endStructure();
    std::string text =
        p.value("type").toString() == "separator" ? "-" : p.value("label").toString().toStdString();
    if (p.contains("enabled") && !p.value("enabled").toBool()) text += " (disabled)";
    if (p.contains("toggle-type"))
      text += " [" + p.value("toggle-type").toString().toStdString() + "]";
    menu.entries.push_back(text);
    menu.ids.push_back(childId);
  }
  layout.endArray();
  layout.endStructure();
  return menu;
}

class TrayOnXvfb : public ::testing::Test {
 protected:
  static testing::XvfbServer::Options WithSessionBus() {
    testing::XvfbServer::Options options;
    options.sessionBus = true;
    return options;
  }

  void SetUp() override {
    if (!x_.Ok()) {
      VX_SKIP_WITHOUT_DISPLAY(x_.Problem());
    }
    if (!desktopBus_.Ok()) {
      VX_SKIP_WITHOUT_DISPLAY(desktopBus_.Problem());
    }
    for (const char* tool : {"trayer", "xdotool", "xwininfo"}) {
      if (!base::LookPath(tool)) {
        VX_SKIP_WITHOUT_DISPLAY(std::string(tool) + " is not installed");
      }
    }
    const char* bin = std::getenv("VX_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    demo_ = std::string(bin) + "/tests/tray_demo";
    // The desktop the tests run in, as on a workstation: its session bus has a panel that shows
    // status-notifier items.
    ASSERT_TRUE(desktopWatcher_.Serve(desktopBus_.Address(), "desktop-watcher"));
    env_.Set("DBUS_SESSION_BUS_ADDRESS", desktopBus_.Address());

    // For the programs started here: the real display, not the offscreen platform of this test;
    // the test's own session bus; and nothing of the desktop session that would change how Qt
    // or GTK draw and place the icon and the menu.
    env_.Set("DISPLAY", x_.Display());
    env_.Set("QT_QPA_PLATFORM", "xcb");
    env_.Set("DBUS_SESSION_BUS_ADDRESS", x_.BusAddress());
    for (const char* name :
         {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
          "XDG_SESSION_TYPE", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR",
          "QT_SCREEN_SCALE_FACTORS", "QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
          "GTK_MODULES", "GTK_THEME", "GDK_SCALE"}) {
      env_.Set(name, std::nullopt);
    }
  }

  std::string Run(const std::string& tool, const std::vector<std::string>& args) {
    base::RunOptions opts;
    opts.timeout = 10s;
    auto out = base::Run(tool, args, opts);
    EXPECT_TRUE(out.has_value());
    return out ? out->out : std::string();
  }

  // The demo's icon window inside trayer's panel, when docked: its id and absolute position.
  struct Icon {
    xcb_window_t id;
    int x, y;
  };
  std::optional<Icon> DockedIcon() {
    const std::string tree = Run("xwininfo", {"-root", "-tree"});
    const auto panel = tree.find("(\"panel\" \"trayer\")");
    if (panel == std::string::npos) return std::nullopt;
    static const std::regex icon(
        R"re((0x[0-9a-f]+) "tray_demo": \("tray_demo" "tray_demo"\)\s+\d+x\d+\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::smatch m;
    const std::string rest = tree.substr(panel);
    if (!std::regex_search(rest, m, icon)) return std::nullopt;
    return Icon{static_cast<xcb_window_t>(std::stoul(m[1], nullptr, 16)), std::stoi(m[2]),
                std::stoi(m[3])};
  }

  // The windows under the pointer as the X server sees them now, from the top-level one down to
  // the innermost one (the one a click reaches).
  std::vector<xcb_window_t> WindowsUnderPointer() {
    if (conn_ == nullptr) conn_.reset(xcb_connect(x_.Display().c_str(), nullptr));
    std::vector<xcb_window_t> chain;
    if (xcb_connection_has_error(conn_.get()) != 0) return chain;
    xcb_window_t w = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data->root;
    for (;;) {
      std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
          xcb_query_pointer_reply(conn_.get(), xcb_query_pointer(conn_.get(), w), nullptr),
          &std::free);
      if (reply == nullptr || reply->child == XCB_NONE) return chain;
      w = reply->child;
      chain.push_back(w);
    }
  }

  // A window as a failure message shows it: id, WM_CLASS, owning process, whether it is mapped and
  // bypasses the window manager (a menu or tooltip does), and its place.
  struct WindowFacts {
    std::string wmClass;
    long pid = -1;
    bool viewable = false;
    bool overrideRedirect = false;
    int x = 0, y = 0, width = 0, height = 0;
  };
  WindowFacts Facts(xcb_window_t w) {
    WindowFacts facts;
    xcb_connection_t* c = conn_.get();
    auto property = [&](xcb_atom_t name, xcb_atom_t type) {
      return std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
          xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 256), nullptr),
          &std::free);
    };
    if (auto wmClass = property(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING); wmClass != nullptr) {
      facts.wmClass.assign(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
                           xcb_get_property_value_length(wmClass.get()));
      while (!facts.wmClass.empty() && facts.wmClass.back() == '\0') facts.wmClass.pop_back();
      std::replace(facts.wmClass.begin(), facts.wmClass.end(), '\0', ' ');
    }
    static constexpr char kPid[] = "_NET_WM_PID";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> pidAtom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kPid - 1, kPid), nullptr),
        &std::free);
    if (pidAtom != nullptr && pidAtom->atom != XCB_ATOM_NONE) {
      auto pid = property(pidAtom->atom, XCB_ATOM_CARDINAL);
      if (pid != nullptr && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4) {
        facts.pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
      }
    }
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
    if (attributes != nullptr) {
      facts.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      facts.overrideRedirect = attributes->override_redirect != 0;
    }
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
    if (geometry != nullptr) {
      facts.x = geometry->x;
      facts.y = geometry->y;
      facts.width = geometry->width;
      facts.height = geometry->height;
    }
    return facts;
  }

  // The windows under the pointer, from the top-level one down, for a failure message.
  std::string DescribeWindowsUnderPointer() {
    std::string text = "windows under the pointer:";
    for (xcb_window_t w : WindowsUnderPointer()) {
      const WindowFacts f = Facts(w);
      text += " [" + std::to_string(w) + " \"" + f.wmClass + "\" pid=" + std::to_string(f.pid) +
              (f.viewable ? " viewable" : " unmapped") +
              (f.overrideRedirect ? " override-redirect " : " ") + std::to_string(f.width) + "x" +
              std::to_string(f.height) + "+" + std::to_string(f.x) + "+" + std::to_string(f.y) +
              "]";
    }
    return text;
  }

  // Where the icon went when it did not dock: to a status-notifier watcher, or nowhere.
  std::string WhereTheIconWent() {
    if (!desktopWatcher_.RegisteredStatusNotifierItems().isEmpty()) {
      return "it registered with the status-notifier watcher of the desktop's session bus";
    }
    return "no status-notifier watcher saw it either";
  }

  testing::XvfbServer x_{WithSessionBus()};
  testing::PrivateBus desktopBus_;
  FakeWatcher desktopWatcher_;
  testing::ScopedEnv env_;
  testing::TempDir dir_;
  std::string demo_;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn_{nullptr, &xcb_disconnect};
};

TEST_F(TrayOnXvfb, IconDocksAndItsMenuReachesTheCallbacks) {
  auto trayer = base::Child::Start(
      "trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
      "");
  ASSERT_TRUE(trayer.has_value());
  ASSERT_TRUE(WaitUntil([&] {
    return Run("xwininfo", {"-root", "-tree"}).find("(\"panel\" \"trayer\")") != std::string::npos;
  }));

  const std::string out = dir_.File("calls");
  auto demo = base::Child::Start(demo_, {"--count", "1234", "--out", out}, "");
  ASSERT_TRUE(demo.has_value());
  std::optional<Icon> at;
  ASSERT_TRUE(WaitUntil([&] { return (at = DockedIcon()).has_value(); }))
      << "the icon never docked in trayer: " << WhereTheIconWent();

  auto calls = [&] { return base::ReadFile(out).value_or(""); };
  // The menu opens at the pointer: the top-level window under the pointer is then one of the
  // demo's, by the process that made it (the docked icon sits inside trayer's panel, and a
  // tooltip is placed beside the pointer). A count of the demo's windows would take a tooltip
  // hidden by the click, or a menu still closing from the call before, for the menu.
  auto menuUnderPointer = [&] {
    const std::vector<xcb_window_t> under = WindowsUnderPointer();
    if (under.empty()) return false;
    const WindowFacts top = Facts(under.front());
    return top.viewable && top.pid == (*demo)->Pid();
  };
  // Puts the pointer on the icon where it is now: trayer moves it while it lays out its panel.
  auto pointerOnIcon = [&] {
    at = DockedIcon();
    if (!at) return false;
    Run("xdotool", {"mousemove", std::to_string(at->x + 8), std::to_string(at->y + 8)});
    const std::vector<xcb_window_t> under = WindowsUnderPointer();
    return !under.empty() && under.back() == at->id;
  };
  auto openMenu = [&] {
    // The click goes to the innermost window under the pointer: the icon only once trayer has
    // laid it out in its panel, and no longer a menu of the call before still open over it.
    EXPECT_TRUE(WaitUntil(pointerOnIcon, 10s, [&] { return DescribeWindowsUnderPointer(); }))
        << "the icon never came under the pointer";
    Run("xdotool", {"click", "3"});
    // The keys go to the menu only once it is mapped (and then they reach it whatever the load).
    EXPECT_TRUE(WaitUntil(menuUnderPointer, 10s, [&] { return DescribeWindowsUnderPointer(); }))
        << "no menu appeared";
  };
  // Settings: the second entry (the separator is skipped by the keyboard).
  openMenu();
  // The open menu and the docked icon, for a person to look at.
  const std::string artifacts = std::string(std::getenv("VX_BINARY_DIR")) + "/artifacts";
  if (base::MkdirAll(artifacts, 0755) && base::LookPath("import")) {
    Run("import", {"-window", "root", artifacts + "/tray-menu-screen.png"});
  }
  Run("xdotool", {"key", "Down", "Down", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return calls() == "settings\n"; })) << calls();
  // Quit: the last entry; the demo ends its event loop from the callback.
  openMenu();
  Run("xdotool", {"key", "Up", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return calls() == "settings\nquit\n"; })) << calls();
  EXPECT_TRUE(
      (*demo)->Wait(std::get<0>(base::Context::WithTimeout(base::Context::Background(), 10s))));
}

TEST_F(TrayOnXvfb, WithAStatusNotifierHostTheMenuIsExportedAndReachesTheCallbacks) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.Serve(x_.BusAddress(), "panel-watcher"));
  const std::string out = dir_.File("calls");
  auto demo = base::Child::Start(demo_, {"--count", "1234", "--out", out}, "");
  ASSERT_TRUE(demo.has_value());
  ASSERT_TRUE(WaitUntil([&] { return !watcher.RegisteredStatusNotifierItems().isEmpty(); }))
      << "the tray never registered with the status-notifier watcher";
  const QString item = watcher.RegisteredStatusNotifierItems().front();
  QDBusConnection bus = watcher.Bus();

  // What a host does: the item names its menu, the host reads the entries and sends a click.
  auto call = [&](const QString& path, const QString& interface, const QString& method,
                  const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(item, path, interface, method);
    m.setArguments(args);
    return bus.call(m, QDBus::BlockWithGui, 10000);
  };
  const QDBusMessage menuPath = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                     "Get", {"org.kde.StatusNotifierItem", "Menu"});
  ASSERT_EQ(menuPath.type(), QDBusMessage::ReplyMessage) << menuPath.errorMessage().toStdString();
  const QString path = qvariant_cast<QDBusObjectPath>(
                           qvariant_cast<QDBusVariant>(menuPath.arguments().value(0)).variant())
                           .path();
  const QDBusMessage layout =
      call(path, "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
  ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
  const ExportedMenu menu =
      ReadExportedMenu(qvariant_cast<QDBusArgument>(layout.arguments().value(1)));
  ASSERT_THAT(menu.entries,
              ::testing::ElementsAre("Open History", "-", "Settings", "Pause recording [checkmark]",
                                     "About Vellumix 0.1.0 (disabled)", "-", "Quit Vellumix"));

  auto calls = [&] { return base::ReadFile(out).value_or(""); };
  auto click = [&](std::size_t entry) {
    const QDBusMessage reply =
        call(path, "com.canonical.dbusmenu", "Event",
             {menu.ids[entry], "clicked", QVariant::fromValue(QDBusVariant(0)), 0U});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  };
  click(2);
  ASSERT_TRUE(WaitUntil([&] { return calls() == "settings\n"; })) << calls();
  click(6);
  ASSERT_TRUE(WaitUntil([&] { return calls() == "settings\nquit\n"; })) << calls();
  EXPECT_TRUE(
      (*demo)->Wait(std::get<0>(base::Context::WithTimeout(base::Context::Background(), 10s))));
}

}  // namespace
}  // namespace vellumix::tray

#include "tray_xvfb_test.moc"
