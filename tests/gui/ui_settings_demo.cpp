// Shows the settings window over a database of a few clips, for looking at it by eye:
//   ui_settings_demo DB-PATH [dark|light|system]
#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>

#include "base/logger.h"
#include "database/database.h"
#include "history/repository.h"
#include "settings/store.h"
#include "ui/settings_window.h"
#include "ui/theme.h"

using namespace vellumix;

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
  auto win = ui::NewSettingsWindow(&app, &store, nullptr, &repo, "", nullptr, {nullptr, log});
  win->Show();
  return QApplication::exec();
}
