// Shows the settings window over a database of a few clips, for looking at it by eye:
//   ui_settings_demo DB-PATH [dark|light|system [READY-FILE]]
// READY-FILE is created once the window is on screen with its values in and painted, which is
// what a test that takes screenshots of it waits for.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <xcb/xcb.h>

#include "base/logger.h"
#include "database/database.h"
#include "history/repository.h"
#include "settings/store.h"
#include "ui/settings_window.h"
#include "ui/theme.h"

using namespace vellumix;

namespace {

// Returns once the X server has carried out every request sent so far (the painted pixels too).
void syncWithServer() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  xcb_connection_t* conn = x11->connection();
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

// Creates `path` once the window is exposed, no read or write of it is out any more and it has
// been painted since.
void announceWhenReady(ui::SettingsWindow& win, std::string path) {
  auto* check = new QTimer(qApp);
  QObject::connect(check, &QTimer::timeout, [&win, check, path = std::move(path)] {
    QWidget* w = win.Window();
    if (w == nullptr || w->windowHandle() == nullptr || !w->windowHandle()->isExposed() ||
        win.ActionsRunning() != 0) {
      return;
    }
    check->stop();
    w->repaint();
    syncWithServer();
    std::ofstream(path) << "ready\n";
  });
  check->start(10);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DB-PATH [dark|light|system]\n", argv[0]);
    return 2;
  }
  auto log = std::make_shared<base::Logger>(base::Level::Debug);
  auto db = database::Database::Open(argv[1], log);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().Message().c_str());
    return 1;
  }
  settings::Service store(**db, log);
  history::Repository repo(**db, log);
  const auto ctx = base::Context::Background();
  for (int i = 0; i < 40; ++i) {
    auto clip = domain::NewTextClip(
        "demo clip " + std::to_string(i),
        std::string(63, 'a') + static_cast<char>('a' + i % 26) + std::to_string(i));
    clip.IsFavorite = i % 10 == 0;
    (void)repo.Insert(ctx, clip);
  }
  ui::SetCurrentTheme(argc > 2 ? argv[2] : "dark");
  ui::InstallTheme(ui::NewVellumixTheme());
  ui::SetThemeChangedCallback([](const std::string&) { ui::InstallTheme(ui::NewVellumixTheme()); });
  if (argc > 2) (void)store.Set(ctx, "theme", argv[2]);
  auto win = ui::NewSettingsWindow(&app, &store, nullptr, &repo, "", nullptr, {nullptr, log, {}});
  win->Show();
  if (argc > 3) announceWhenReady(*win, argv[3]);
  return QApplication::exec();
}
