// A small program that shows the real tray on the display it is given, for the tray test under
// Xvfb with a tray host and for looking at the tray by eye. Prints one line per callback.
//   tray_demo [--count N] [--menu] [--out FILE]
//   --menu also opens the tray menu at the top right; --out writes the lines to FILE, not stdout
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/logger.h"
#include "tray/tray.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  long long count = -1;
  bool menu = false;
  std::FILE* out = stdout;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) count = std::atoll(argv[++i]);
    if (std::strcmp(argv[i], "--menu") == 0) menu = true;
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) out = std::fopen(argv[++i], "w");
  }
  if (out == nullptr) return 2;
  auto say = [out](const char* what) {
    return [out, what] {
      std::fprintf(out, "%s\n", what);
      std::fflush(out);
    };
  };
  auto log = std::make_shared<vellumix::base::Logger>(vellumix::base::Level::Debug);
  auto tray = vellumix::tray::Tray::New({say("popup"), say("settings"),
                                         [&] {
                                           say("quit")();
                                           QMetaObject::invokeMethod(&app, &QCoreApplication::quit,
                                                                     Qt::QueuedConnection);
                                         },
                                         [&](bool paused) { say(paused ? "pause" : "resume")(); }},
                                        log, "0.1.0");
  std::thread runner([t = tray.get()] { t->Run(); });
  if (count >= 0) {
    QTimer::singleShot(200, [&] { tray->UpdateClipCount(count); });
  }
  if (menu) {
    QTimer::singleShot(1500, [&] {
      auto* icon = tray->findChild<QSystemTrayIcon*>();
      const QRect g = app.primaryScreen()->geometry();
      if (icon != nullptr && icon->contextMenu() != nullptr) {
        icon->contextMenu()->popup(QPoint(g.right() - 260, 30));
      }
    });
  }
  const int rc = QApplication::exec();
  runner.join();
  tray.reset();
  return rc;
}
