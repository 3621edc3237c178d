#include "app/application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QSocketNotifier>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "app/display_check.h"
#include "app/instance_lock.h"
#include "app/ipc.h"
#include "app/popup_shortcut.h"
#include "autostart/autostart.h"
#include "base/fs.h"
#include "base/strings.h"
#include "clipboard/reader.h"
#include "clipboard/service.h"
#include "commands/commands.h"
#include "database/database.h"
#include "domain/settings_rules.h"
#include "history/repository.h"
#include "hotkeys/manager.h"
#include "images/storage.h"
#include "settings/store.h"
#include "tray/app_id.h"
#include "tray/icons.h"
#include "tray/tray.h"
#include "ui/popup_window.h"
#include "ui/settings_window.h"
#include "ui/theme.h"
#include "vellumix_version.h"

namespace vellumix::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kThemeReadDeadline = 2s;
constexpr auto kStartOnBootReadDeadline = 1s;
constexpr auto kHotkeyReadDeadline = 3s;
constexpr auto kFirstCountDeadline = 3s;
constexpr auto kCountDeadline = 1s;
constexpr auto kPausedReadDeadline = 1s;

// An interrupt or termination signal ends the event loop (without the quit sequence). The handler
// only writes to a pipe; a socket notifier on the GUI thread ends the event loop.
int gSignalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

// Ends the GUI event loop whatever windows are open. QApplication::quit() first asks every visible
// window to close, and the popup and the settings window refuse (they hide instead), which would
// cancel the quit; exit() leaves the event loop without asking.
void endEventLoop() { QCoreApplication::exit(0); }

void quitOnTerminationSignals(QApplication& app) {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char buf[16];
    while (::read(gSignalPipe[0], buf, sizeof buf) > 0) {
    }
    endEventLoop();
  });
  struct sigaction sa {};
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

// Reads one setting under its own deadline derived from the application's context.
base::Result<std::string> readSetting(settings::Service& store, const base::Context& appCtx,
                                      std::string_view key, base::Clock::duration deadline) {
  auto [ctx, cancel] = base::Context::WithTimeout(appCtx, deadline);
  auto value = store.Get(ctx, key);
  cancel();
  return value;
}

std::string builtInDefault(const std::string& key) {
  const auto& defaults = domain::DefaultSettings();
  auto it = defaults.find(key);
  return it == defaults.end() ? std::string() : it->second;
}

constexpr auto kCommandDeadline = 10s;

// What this instance does for the changing commands of the command line: the same as the popup's
// and the settings window's buttons, then the popup and the tray catch up.
commands::InstanceActions instanceActions(history::Repository& repo, clipboard::Service& clipSvc,
                                          std::function<base::Status(bool)> setPaused) {
  auto notFound = [](std::int64_t id) { return base::Error(fmt::format("no clip with id {}", id)); };
  auto lookUp = [&repo, notFound](const base::Context& ctx,
                                  std::int64_t id) -> base::Result<domain::Clip> {
    auto clip = repo.GetByID(ctx, id);
    if (!clip && clip.error().Is(history::ErrNotFound)) return notFound(id);
    return clip;
  };
  commands::InstanceActions actions;
  actions.copy = [&clipSvc, lookUp](std::int64_t id) -> base::Status {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kCommandDeadline);
    const domain::Clip clip = VX_TRY(lookUp(ctx, id));
    return clipSvc.RestoreClip(ctx, clip);
  };
  actions.setPinned = [&repo, &clipSvc, notFound](std::int64_t id, bool pinned) -> base::Status {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kCommandDeadline);
    if (base::Status st = repo.SetPinned(ctx, id, pinned); !st) {
      if (st.error().Is(history::ErrNotFound)) return notFound(id);
      return st;
    }
    clipSvc.AnnounceHistoryChanged();
    return base::Ok();
  };
  actions.remove = [&repo, &clipSvc, lookUp](std::int64_t id) -> base::Status {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kCommandDeadline);
    VX_TRY(lookUp(ctx, id));
    const std::string imagePath = VX_TRY(repo.Delete(ctx, id));
    if (!imagePath.empty()) clipSvc.SweepImages();
    clipSvc.ForgetDeleted();
    clipSvc.AnnounceHistoryChanged();
    return base::Ok();
  };
  actions.clear = [&repo, &clipSvc]() -> base::Status {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kCommandDeadline);
    const std::int64_t pinned = VX_TRY(repo.CountPinned(ctx));
    VX_TRY(repo.EnforceMaxHistory(ctx, pinned));
    clipSvc.SweepImages();
    clipSvc.ForgetDeleted();
    clipSvc.AnnounceHistoryChanged();
    return base::Ok();
  };
  actions.setPaused = setPaused;
  return actions;
}

}  // namespace

int RunApplication(const StartupState& st) {
  const std::shared_ptr<base::Logger> log = st.logger;

  // 1. One instance per user: the lock decides who it is, before any socket exists. It is held
  // until the process ends.
  Claim claim = ClaimInstance(base::JoinPath({st.dataDir, kLockFileName}), st.socketPath,
                              st.options.popup, *log);
  if (claim.role == StartRole::Done) return 0;

  // Without a display the toolkit would abort; say what is missing and end before anything else
  // is built.
  if (NeedsXDisplay() && !CanOpenXDisplay()) {
    log->Error("could not open the X display named by DISPLAY",
               {{"DISPLAY", base::Getenv("DISPLAY")}});
    return 1;
  }

  // 2-6. The stores and the clipboard reader.
  auto opened = database::Database::Open(st.databasePath, log);
  if (!opened) {
    log->Error("failed to open database", {{"path", st.databasePath}, {"error", opened.error()}});
    return 1;
  }
  std::unique_ptr<database::Database> db = std::move(*opened);
  settings::Service settingsStore(*db, log);
  auto storage = images::Storage::New(log);
  if (!storage) {
    log->Error("failed to initialize image storage", {{"error", storage.error()}});
    return 1;
  }
  std::unique_ptr<images::Storage> images = std::move(*storage);
  history::Repository repo(*db, log);
  std::shared_ptr<clipboard::Reader> reader = clipboard::NewCommandReader();

  // 7. Every deadline and task below derives from this.
  auto [appCtx, appCancel] = base::Context::WithCancel(base::Context::Background());

  // 8-9.
  std::unique_ptr<clipboard::Service> clipSvc =
      clipboard::NewService(reader, &repo, images.get(), &settingsStore, log);
  // The stored popup shortcut, read once: the Wayland notice of the hotkey manager names it, and
  // step 23 registers it.
  const std::string hotkeyText = [&] {
    auto stored = readSetting(settingsStore, appCtx, "hotkey", kHotkeyReadDeadline);
    return stored && !stored->empty() ? *stored : builtInDefault("hotkey");
  }();
  std::unique_ptr<hotkeys::HotkeyManager> hotkeyMgr = hotkeys::New(log, hotkeyText);

  // 10. The GUI application, its identifier and icon.
  int qtArgc = 1;
  char qtName[] = "vellumix";
  char* qtArgv[] = {qtName, nullptr};
  QApplication qtApp(qtArgc, qtArgv);
  // The application name is the class of every window's WM_CLASS on X11, which docks and task
  // switchers match with the desktop entry's StartupWMClass. No display name: Qt would append it
  // to every window title.
  QApplication::setApplicationName(QString::fromUtf8(tray::kAppID.data(), tray::kAppID.size()));
  QApplication::setApplicationVersion(QString::fromUtf8(kVersion.data(), kVersion.size()));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(tray::kAppID.data(), tray::kAppID.size()));
  // Windows come and go; only the quit sequence or a signal ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  if (QByteArray icon = tray::IconPNG(tray::IconSize::k64); !icon.isEmpty()) {
    QPixmap pixmap;
    if (pixmap.loadFromData(icon, "PNG")) {
      QIcon appIcon;
      appIcon.addPixmap(pixmap);
      QApplication::setWindowIcon(appIcon);
    }
  }
  quitOnTerminationSignals(qtApp);

  // 11-12. Theme: the stored mode unchanged, "dark" when empty or unreadable.
  {
    auto mode = readSetting(settingsStore, appCtx, "theme", kThemeReadDeadline);
    ui::SetCurrentTheme(mode && !mode->empty() ? *mode : std::string("dark"));
    ui::InstallTheme(ui::NewVellumixTheme());
    ui::SetThemeChangedCallback([](const std::string&) { ui::InstallTheme(ui::NewVellumixTheme()); });
  }

  // 13. Start at login follows the stored setting. systemctl may be slow, so the reconcile runs
  // beside start-up; it is joined before the program ends.
  std::jthread reconcileTask;
  if (auto want = readSetting(settingsStore, appCtx, "start_on_boot", kStartOnBootReadDeadline)) {
    reconcileTask = std::jthread([log, enabled = *want == "true"] {
      if (auto done = autostart::Reconcile(enabled, autostart::ProgramPath()); !done) {
        log->Warn("autostart reconcile failed", {{"error", done.error()}});
      }
    });
  }

  // 14-17. Windows and tray.
  std::unique_ptr<ui::PopupWindow> popup = ui::NewPopupWindow(&qtApp, clipSvc.get(), &repo);
  popup->SetSettingsService(&settingsStore);
  PopupShortcut shortcut(
      *hotkeyMgr, [popupPtr = popup.get()] { popupPtr->Show(); },
      [popupPtr = popup.get()](hotkeys::HotkeyManager* manager, hotkeys::Shortcut s,
                               hotkeys::Callback handler) {
        popupPtr->SetPasteHotkeyHook(manager, std::move(s), std::move(handler));
      },
      log, builtInDefault("hotkey"));

  ui::SettingsWindowOptions settingsOptions;
  settingsOptions.clipSvc = clipSvc.get();
  settingsOptions.log = log;
  // Declared before the settings window, whose shortcut-change callback names the new shortcut
  // in the tray; made at step 17.
  std::unique_ptr<tray::Tray> trayIcon;
  std::unique_ptr<ui::SettingsWindow> settingsWin = ui::NewSettingsWindow(
      &qtApp, &settingsStore, hotkeyMgr.get(), &repo, st.dataDir,
      [&shortcut, &trayIcon](const hotkeys::Shortcut& s) {
        base::Status changed = shortcut.Change(s);
        if (changed) trayIcon->SetShortcutText(hotkeys::DisplayShortcut(shortcut.Current()));
        return changed;
      },
      settingsOptions);

  // Pausing and resuming, from the tray, the control socket or the start: the monitor, the
  // stored setting, the tray and the popup follow, one change at a time.
  std::mutex pauseMu;
  auto setRecordingPaused = [&](bool paused) -> base::Status {
    std::lock_guard<std::mutex> lock(pauseMu);
    if (clipSvc->SetPaused(paused)) log->Info(paused ? "recording paused" : "recording resumed");
    if (trayIcon) trayIcon->SetPaused(paused);
    popup->NotifyClipChanged();
    auto [ctx, cancel] = base::Context::WithTimeout(appCtx, kCommandDeadline);
    if (base::Status stored = settingsStore.Set(ctx, "recording_paused", paused ? "true" : "false");
        !stored) {
      log->Warn("failed to store the recording state", {{"error", stored.error()}});
      return stored;
    }
    return base::Ok();
  };
  // A restart keeps the state: applied before capture starts, without storing it again.
  if (auto paused = readSetting(settingsStore, appCtx, "recording_paused", kPausedReadDeadline);
      paused && *paused == "true") {
    clipSvc->SetPaused(true);
    log->Info("recording paused");
  }

  // The quit sequence, run on the tray's task.
  std::atomic<bool> quitting{false};
  auto quitSequence = [&] {
    if (quitting.exchange(true)) return;
    log->Info("quit requested — beginning shutdown");
    appCancel();
    clipSvc->Stop();
    if (auto closed = hotkeyMgr->Close(); !closed) {
      log->Warn("hotkey manager close error", {{"error", closed.error()}});
    }
    if (auto closed = db->Close(); !closed) {
      log->Warn("database close error", {{"error", closed.error()}});
    }
    ::unlink(st.socketPath.c_str());
    log->Info("shutdown complete");
    QMetaObject::invokeMethod(&qtApp, [] { endEventLoop(); }, Qt::QueuedConnection);
  };
  tray::Callbacks callbacks;
  callbacks.OnShowPopup = [&popup] { popup->Show(); };
  callbacks.OnOpenSettings = [&settingsWin] { settingsWin->Show(); };
  callbacks.OnQuit = quitSequence;
  callbacks.OnSetPaused = [&setRecordingPaused](bool paused) { (void)setRecordingPaused(paused); };
  trayIcon = tray::Tray::New(std::move(callbacks), log, std::string(kVersion));
  trayIcon->SetPaused(clipSvc->Paused());

  // 18. Control socket.
  std::jthread listener([ctx = appCtx, path = st.socketPath, popupPtr = popup.get(), log,
                         actions = instanceActions(repo, *clipSvc, setRecordingPaused)] {
    ListenForPopupSignal(
        ctx, path, [popupPtr] { popupPtr->Show(); }, log,
        [&actions](std::string_view line, std::string& reply) {
          return commands::AnswerControlCommand(line, actions, reply);
        });
  });

  // 19-20. Clipboard capture and the popup's reloads.
  clipSvc->Start(appCtx);
  log->Info("clipboard monitor started");
  popup->StartListening(appCtx);

  // 21. The first count for the tray.
  std::jthread firstCount([ctx = appCtx, &repo, tray = trayIcon.get()] {
    auto [countCtx, cancel] = base::Context::WithTimeout(ctx, kFirstCountDeadline);
    if (auto n = repo.Count(countCtx)) tray->UpdateClipCount(*n);
  });

  // 22. Every change of the history refreshes the tray count and reloads the popup.
  std::jthread subscriber([ctx = appCtx, sub = clipSvc->Subscribe(), &repo,
                           tray = trayIcon.get(), popupPtr = popup.get()]() mutable {
    while (sub.Wait(ctx)) {
      auto [countCtx, cancel] = base::Context::WithTimeout(ctx, kCountDeadline);
      if (auto n = repo.Count(countCtx)) tray->UpdateClipCount(*n);
      cancel();
      popupPtr->NotifyClipChanged();
    }
  });

  // 23. The popup shortcut.
  {
    const std::string& text = hotkeyText;
    trayIcon->SetShortcutText(hotkeys::DisplayShortcut(text));
    if (auto registered = shortcut.Start(text); !registered) {
      log->Warn("failed to register global hotkey",
                {{"shortcut", text}, {"error", registered.error()}});
    } else {
      log->Info("global hotkey registered", {{"shortcut", text}});
    }
  }

  // 24-25.
  if (st.options.popup) popup->Show();
  log->Debug("startup complete", {{"elapsed", base::Clock::now() - st.startTime}});

  // 26-27. The tray's loop on its own task, the GUI on the main thread.
  std::jthread trayTask([tray = trayIcon.get()] { tray->Run(); });
  qtApp.exec();

  // 28.
  log->Info("vellumix exited");
  appCancel();

  // Tear down in reverse order of building. After a signal the quit sequence has not run: the
  // tasks still end here because the application's context has ended, and the database is left
  // for its destructor, without its log line. The shortcut is released first on both paths: its
  // callbacks and a paste's late re-registration point at the popup, destroyed below.
  if (auto closed = hotkeyMgr->Close(); !closed) {
    log->Warn("hotkey manager close error", {{"error", closed.error()}});
  }
  trayIcon->Quit();
  trayTask.join();
  subscriber.join();
  firstCount.join();
  listener.join();
  clipSvc->Stop();
  if (reconcileTask.joinable()) reconcileTask.join();
  settingsWin.reset();
  popup.reset();
  trayIcon.reset();
  return 0;
}

}  // namespace vellumix::app
