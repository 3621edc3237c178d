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
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "actions/clipboard_side.h"
#include "app/instance_lock.h"
#include "app/popup_shortcut.h"
#include "base/fs.h"
#include "base/memory.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "base/task_group.h"
#include "clipboard/reader.h"
#include "clipboard/service.h"
#include "commands/commands.h"
#include "control/instance_name.h"
#include "control/ipc.h"
#include "database/database.h"
#include "domain/settings_rules.h"
#include "domain/shortcut.h"
#include "history/repository.h"
#include "images/storage.h"
#include "integration/app_id.h"
#include "integration/autostart.h"
#include "integration/icons.h"
#include "platform/display.h"
#include "platform/hotkeys/manager.h"
#include "settings/store.h"
#include "tray/tray.h"
#include "ui/history_problem.h"
#include "ui/notify.h"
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

std::string builtInDefault(std::string_view key) {
  const auto& defaults = domain::DefaultSettings();
  auto it = defaults.find(std::string(key));
  return it == defaults.end() ? std::string() : it->second;
}

constexpr auto kCommandDeadline = 10s;

// What this instance does for the changing commands of the command line: the actions service,
// as the popup's and the settings window's buttons use it; the popup and the tray catch up
// through the history-change announcement it makes.
commands::InstanceActions instanceActions(history::Repository& repo, clipboard::Service& clipSvc,
                                          std::function<base::Status(bool)> setPaused) {
  std::shared_ptr<actions::Service> svc =
      actions::NewInstanceActions(repo, &clipSvc, base::Logger::Default());
  auto withDeadline = [](auto act) {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kCommandDeadline);
    return act(ctx);
  };
  commands::InstanceActions actions;
  actions.copy = [svc, withDeadline](std::int64_t id) {
    return withDeadline([&](const base::Context& ctx) { return svc->Copy(ctx, id); });
  };
  actions.setPinned = [svc, withDeadline](std::int64_t id, bool pinned) {
    return withDeadline([&](const base::Context& ctx) { return svc->SetPinned(ctx, id, pinned); });
  };
  actions.remove = [svc, withDeadline](std::int64_t id) {
    return withDeadline([&](const base::Context& ctx) { return svc->Delete(ctx, id); });
  };
  actions.clear = [svc, withDeadline]() {
    return withDeadline([&](const base::Context& ctx) -> base::Status {
      if (auto deleted = svc->Clear(ctx); !deleted) return deleted.error();
      return base::Ok();
    });
  };
  actions.setPaused = setPaused;
  return actions;
}

}  // namespace

// Everything the application builds, declared in the order it is built so that whatever is
// left at the end is destroyed in reverse: the windows before the GUI application, the GUI
// application before the services it shows, the stores last.
struct Application::Parts {
  // One instance per user; the lock is held until the process ends.
  Claim claim;

  std::unique_ptr<database::Database> db;
  // Whether the history could be written when it was opened (read-only file, full disk, newer
  // schema): what the rest of the program tells the user about recording.
  database::Condition historyCondition = database::Condition::Writable;
  std::unique_ptr<settings::Service> settingsStore;
  std::unique_ptr<images::Storage> images;
  std::unique_ptr<history::Repository> repo;
  std::shared_ptr<clipboard::Reader> reader;

  // Every deadline and task derives from this.
  base::Context appCtx = base::Context::Background();
  base::CancelFunc appCancel;

  std::unique_ptr<clipboard::Service> clipSvc;
  // The stored popup shortcut, read once: the Wayland notice of the hotkey manager names it, and
  // the start phase registers it.
  std::string hotkeyText;
  std::unique_ptr<hotkeys::HotkeyManager> hotkeyMgr;

  int qtArgc = 1;
  char qtName[9] = "vellumix";
  char* qtArgv[2] = {qtName, nullptr};
  std::unique_ptr<QApplication> qtApp;

  std::unique_ptr<ui::PopupWindow> popup;
  std::optional<PopupShortcut> shortcut;
  // Declared before the settings window, whose shortcut-change callback names the new shortcut
  // in the tray.
  std::unique_ptr<tray::Tray> trayIcon;
  std::unique_ptr<ui::SettingsWindow> settingsWin;

  // The tooltip line saying why the stored popup shortcut is not the one in force; empty while
  // it is. Cleared when the settings window registers another.
  base::Mutex shortcutNoticeMu;
  std::string shortcutNotice GUARDED_BY(shortcutNoticeMu);

  // One pause or resume at a time.
  std::mutex pauseMu;
  std::atomic<bool> quitting{false};

  // The control socket's listener and the tray's loop.
  std::jthread listener;
  std::jthread trayTask;
  // The assembly's own short tasks (the reconcile of start at login, the tray's counts), on the
  // process's task pool; ended before the windows and the services they use.
  base::TaskGroup tasks;
  // A count of the history for the tray is queued and has not started yet.
  std::atomic<bool> countQueued{false};
  // What the last work left in SQLite's page cache and in the C library's heaps is given back
  // after quiet spells (base/memory.h).
  std::unique_ptr<base::MemoryGiveBack> giveBack;
};

Application::Application(const StartupState& state)
    : state_(state), log_(state.logger), parts_(std::make_unique<Parts>()) {}

Application::~Application() = default;

int Application::Run() {
  switch (open()) {
    case Opened::Forwarded:
      return 0;
    case Opened::Failed:
      return 1;
    case Opened::Instance:
      break;
  }
  build();
  start();
  run();
  shutDown();
  return 0;
}

Application::Opened Application::open() {
  Parts& p = *parts_;
  // The lock decides who this start is, before any socket exists.
  p.claim = ClaimInstance(base::JoinPath({state_.dataDir, LockFileNameForThisDisplay()}),
                          state_.socketPath, state_.options.popup, *log_);
  if (p.claim.role == StartRole::Done) return Opened::Forwarded;

  // Without a display the toolkit would abort; say what is missing and end before anything else
  // is built.
  if (platform::NeedsXDisplay() && !platform::CanOpenXDisplay()) {
    log_->Error("could not open the X display named by DISPLAY",
                {{"DISPLAY", platform::XDisplayName()}});
    return Opened::Failed;
  }

  auto opened = database::Database::Open(state_.databasePath, log_);
  if (!opened) {
    log_->Error("failed to open database",
                {{"path", state_.databasePath}, {"error", opened.error()}});
    if (!offerNewHistory(opened.error())) return Opened::Failed;
    opened = database::Database::Open(state_.databasePath, log_);
    if (!opened) {
      log_->Error("failed to open database",
                  {{"path", state_.databasePath}, {"error", opened.error()}});
      return Opened::Failed;
    }
  }
  p.db = std::move(*opened);
  p.historyCondition = p.db->Condition();
  p.settingsStore = std::make_unique<settings::Service>(*p.db, log_);
  auto storage = images::Storage::New(log_);
  if (!storage) {
    log_->Error("failed to initialize image storage", {{"error", storage.error()}});
    return Opened::Failed;
  }
  p.images = std::move(*storage);
  p.repo = std::make_unique<history::Repository>(*p.db, log_);
  p.reader = clipboard::NewCommandReader();
  std::tie(p.appCtx, p.appCancel) = base::Context::WithCancel(base::Context::Background());
  return Opened::Instance;
}

bool Application::offerNewHistory(const base::Error& error) {
  Parts& p = *parts_;
  // A program started from a menu has no terminal: with a display, the user is asked. Without
  // one (or on a platform nobody sees, as in tests), the log line and the exit status say it.
  if (!platform::HasVisibleDisplay()) return false;
  if (!p.qtApp) p.qtApp = std::make_unique<QApplication>(p.qtArgc, p.qtArgv);

  const bool damaged = error.Is(database::ErrDamaged);
  // The reason without the prefix that names the file again.
  std::string reason = error.Message();
  const std::string prefix = fmt::format("database: open {}: ", base::Quote(state_.databasePath));
  if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
  // The dialog says "is damaged" itself.
  if (constexpr std::string_view said = "the file is damaged: "; reason.starts_with(said)) {
    reason.erase(0, said.size());
  }
  const ui::HistoryChoice choice =
      ui::AskAboutUnopenableHistory(state_.databasePath, reason, damaged);
  if (choice != ui::HistoryChoice::StartNew) {
    log_->Info("quit at the user's request: the history cannot be opened");
    return false;
  }
  if (auto moved = database::MoveAside(state_.databasePath, log_); !moved) {
    log_->Error("failed to move the damaged history aside", {{"error", moved.error()}});
    return false;
  }
  return true;
}

void Application::announceHistoryCondition() {
  const Parts& p = *parts_;
  const std::string& path = state_.databasePath;
  switch (p.historyCondition) {
    case database::Condition::Writable:
    case database::Condition::DiskFull:  // told while running, as copies fail and resume
      return;
    case database::Condition::ReadOnly:
      ui::SendNotification(
          "Clipboard history is read-only",
          fmt::format("The history file {} cannot be written, so new copies are not recorded. "
                      "The history can still be read and pasted.",
                      path));
      return;
    case database::Condition::NewerVersion:
      ui::SendNotification(
          "Clipboard history is from a newer version",
          fmt::format("The history file {} was written by a newer version of Vellumix. It is "
                      "opened read-only and left unchanged, so new copies are not recorded.",
                      path));
      return;
  }
}

void Application::build() {
  Parts& p = *parts_;
  p.clipSvc =
      clipboard::NewService(p.reader, p.repo.get(), p.images.get(), p.settingsStore.get(), log_);
  {
    auto stored = readSetting(*p.settingsStore, p.appCtx, domain::kHotkey, kHotkeyReadDeadline);
    p.hotkeyText = stored && !stored->empty() ? *stored : builtInDefault(domain::kHotkey);
  }
  p.hotkeyMgr = hotkeys::New(log_, p.hotkeyText);

  // The GUI application, its identifier and icon.
  // Made already when the history could not be opened and the user was asked.
  if (!p.qtApp) p.qtApp = std::make_unique<QApplication>(p.qtArgc, p.qtArgv);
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
  quitOnTerminationSignals(*p.qtApp);

  // Theme: the stored mode unchanged, "dark" when empty or unreadable.
  {
    auto mode = readSetting(*p.settingsStore, p.appCtx, domain::kTheme, kThemeReadDeadline);
    ui::SetCurrentTheme(mode && !mode->empty() ? *mode : std::string("dark"));
    ui::InstallTheme(ui::NewVellumixTheme());
    ui::SetThemeChangedCallback(
        [](const std::string&) { ui::InstallTheme(ui::NewVellumixTheme()); });
  }

  // systemctl may be slow, so the reconcile runs beside start-up.
  if (auto want =
          readSetting(*p.settingsStore, p.appCtx, domain::kStartOnBoot, kStartOnBootReadDeadline)) {
    p.tasks.Spawn([log = log_, enabled = *want == "true"](const base::Context&) {
      if (auto done = autostart::Reconcile(enabled, autostart::ProgramPath()); !done) {
        log->Warn("autostart reconcile failed", {{"error", done.error()}});
      }
    });
  }

  // The windows and the tray.
  p.popup = ui::NewPopupWindow(p.qtApp.get(), p.clipSvc.get(), p.repo.get());
  p.popup->SetSettingsService(p.settingsStore.get());
  p.shortcut.emplace(
      *p.hotkeyMgr, [popupPtr = p.popup.get()] { popupPtr->Show(); },
      [popupPtr = p.popup.get()](hotkeys::HotkeyManager* manager, hotkeys::Shortcut s,
                                 hotkeys::Callback handler) {
        popupPtr->SetPasteHotkeyHook(manager, std::move(s), std::move(handler));
      },
      log_, builtInDefault(domain::kHotkey));

  ui::SettingsWindowOptions settingsOptions;
  settingsOptions.clipSvc = p.clipSvc.get();
  settingsOptions.log = log_;
  // The window shows the shortcut in force, which after a fallback is not the stored one.
  settingsOptions.shortcutState = [&p] {
    ui::ShortcutState state;
    if (p.shortcut->Registered()) state.inForce = p.shortcut->Current();
    base::MutexLock g(p.shortcutNoticeMu);
    state.notice = p.shortcutNotice;
    return state;
  };
  p.settingsWin = ui::NewSettingsWindow(
      p.qtApp.get(), p.settingsStore.get(), p.hotkeyMgr.get(), p.repo.get(), state_.dataDir,
      // Called on a task of the settings window: Change and SetShortcutText take any thread.
      [&p](const hotkeys::Shortcut& s) {
        base::Status changed = p.shortcut->Change(s);
        if (changed) {
          p.trayIcon->SetShortcutText(hotkeys::DisplayShortcut(p.shortcut->Current()));
          base::MutexLock g(p.shortcutNoticeMu);
          if (!p.shortcutNotice.empty()) {
            p.shortcutNotice.clear();
            p.trayIcon->SetNotice({});
          }
        }
        return changed;
      },
      settingsOptions);

  // A restart keeps the recording state: applied before capture starts, without storing it again.
  if (auto paused =
          readSetting(*p.settingsStore, p.appCtx, domain::kRecordingPaused, kPausedReadDeadline);
      paused && *paused == "true") {
    p.clipSvc->SetPaused(true);
    log_->Info("recording paused");
  }

  tray::Callbacks callbacks;
  callbacks.OnShowPopup = [popupPtr = p.popup.get()] { popupPtr->Show(); };
  callbacks.OnOpenSettings = [settingsPtr = p.settingsWin.get()] { settingsPtr->Show(); };
  callbacks.OnQuit = [this] { quit(); };
  callbacks.OnSetPaused = [this](bool paused) { (void)setRecordingPaused(paused); };
  p.trayIcon = tray::Tray::New(std::move(callbacks), log_, std::string(kVersion));
  // A history that cannot be written from the start stops recording before the first copy.
  switch (p.historyCondition) {
    case database::Condition::Writable:
      break;
    case database::Condition::ReadOnly:
      p.clipSvc->Recording().Set(clipboard::NotRecording::ReadOnly, true);
      break;
    case database::Condition::NewerVersion:
      p.clipSvc->Recording().Set(clipboard::NotRecording::NewerVersion, true);
      break;
    case database::Condition::DiskFull:
      p.clipSvc->Recording().Set(clipboard::NotRecording::DiskFull, true);
      break;
  }
  showRecordingState();
}

void Application::showRecordingState() {
  Parts& p = *parts_;
  clipboard::RecordingState& state = p.clipSvc->Recording();
  auto show = [tray = p.trayIcon.get()](const clipboard::RecordingSnapshot& now) {
    tray->SetPaused(now.Has(clipboard::NotRecording::Paused));
    const std::optional<clipboard::NotRecording> fault = now.Fault();
    tray->SetFault(fault ? std::string(clipboard::ReasonText(*fault)) : std::string());
    tray->SetSkippedCopy(now.skipped ? clipboard::SkippedCopyText(*now.skipped) : std::string());
  };
  // Called on whichever task changed the state (the clipboard service's, a pause from the tray or
  // the command line); everything here returns at once.
  auto announce = [log = log_](const clipboard::RecordingSnapshot& before,
                               const clipboard::RecordingSnapshot& now, bool notify = true) {
    const std::optional<clipboard::NotRecording> was = before.Fault();
    const std::optional<clipboard::NotRecording> is = now.Fault();
    if (is && is != was) {
      log->Warn("recording stopped by a fault",
                {{"reason", std::string(clipboard::ReasonShortText(*is))}});
    } else if (was && !is) {
      log->Info("recording resumed after a fault",
                {{"fault", std::string(clipboard::ReasonShortText(*was))},
                 {"paused", now.Has(clipboard::NotRecording::Paused)}});
    }
    if (std::optional<std::string> body = clipboard::NotificationFor(before, now); body && notify) {
      ui::SendNotification("Vellumix", *body);
    }
  };
  state.AddListener(
      [show, announce, popupPtr = p.popup.get()](const clipboard::RecordingSnapshot& before,
                                                 const clipboard::RecordingSnapshot& now) {
        show(now);
        announce(before, now);
        // The popup's footer names the state.
        if (before.reasons != now.reasons) popupPtr->NotifyClipChanged();
      });
  // A fault found while starting (set before this) is announced like one that starts later,
  // except a history opened read-only: its own notice, which names the file, says it at start.
  const clipboard::RecordingSnapshot now = state.Snapshot();
  show(now);
  const bool toldAtStart = p.historyCondition == database::Condition::ReadOnly ||
                           p.historyCondition == database::Condition::NewerVersion;
  announce(clipboard::RecordingSnapshot{}, now, !toldAtStart);
}

void Application::start() {
  Parts& p = *parts_;
  startControlSocket();
  // The clipboard service logs that its monitor has started.
  p.clipSvc->Start(p.appCtx);
  p.popup->StartListening(p.appCtx);
  startCountTasks();
  startSettling();
  registerShortcut();
  if (state_.options.popup) p.popup->Show();
  announceHistoryCondition();
  log_->Debug("startup complete", {{"elapsed", base::Clock::now() - state_.startTime}});
}

void Application::startControlSocket() {
  Parts& p = *parts_;
  p.listener =
      std::jthread([ctx = p.appCtx, path = state_.socketPath, popupPtr = p.popup.get(), log = log_,
                    actions = instanceActions(*p.repo, *p.clipSvc, [this](bool paused) {
                      return setRecordingPaused(paused);
                    })] {
        ListenForPopupSignal(
            ctx, path, [popupPtr] { popupPtr->Show(); }, log,
            [&actions](std::string_view line, std::string& reply) {
              return commands::AnswerControlCommand(line, actions, reply);
            });
      });
}

void Application::startCountTasks() {
  Parts& p = *parts_;
  // Every change of the history reloads the popup (a queued call on the GUI thread) and counts
  // the history for the tray again (on a task: the GUI thread never waits for the database).
  p.clipSvc->OnHistoryChanged([this, popupPtr = p.popup.get()] {
    popupPtr->NotifyClipChanged();
    countForTray(kCountDeadline);
  });
  // The first count.
  countForTray(kFirstCountDeadline);
}

void Application::countForTray(base::Clock::duration deadline) {
  Parts& p = *parts_;
  // A count queued and not started yet sees this change too.
  if (p.countQueued.exchange(true)) return;
  p.tasks.Spawn([&p, deadline](const base::Context& ctx) {
    p.countQueued = false;
    auto [countCtx, cancel] = base::Context::WithTimeout(ctx, deadline);
    if (auto n = p.repo->Count(countCtx)) p.trayIcon->UpdateClipCount(*n);
  });
}

void Application::startSettling() {
  Parts& p = *parts_;
  p.giveBack = std::make_unique<base::MemoryGiveBack>(
      p.appCtx, [db = p.db.get(), log = log_](const base::Context& ctx) {
        if (db->ReleaseMemory(ctx)) log->Debug("memory given back after a quiet spell");
      });
}

void Application::registerShortcut() {
  Parts& p = *parts_;
  const std::string& text = p.hotkeyText;
  // A stored shortcut that cannot be registered (another program holds it, or it was stored by
  // an older version that checked less) must not leave the popup without one: the default of a
  // fresh installation is tried next, then the built-in default.
  const PopupShortcut::Started started = p.shortcut->Start(
      text, {std::string(domain::kDefaultPopupShortcut), builtInDefault(domain::kHotkey)});
  if (!started.wanted) {
    log_->Warn("failed to register global hotkey",
               {{"shortcut", text}, {"error", started.wanted.error()}});
  } else {
    log_->Info("global hotkey registered", {{"shortcut", text}});
  }
  if (!started.wanted && !started.inForce.empty()) {
    log_->Warn("popup shortcut falls back", {{"shortcut", started.inForce}, {"wanted", text}});
  }
  p.trayIcon->SetShortcutText(started.inForce.empty() ? std::string()
                                                      : hotkeys::DisplayShortcut(started.inForce));
  if (auto notice = NoticeFor(text, started)) {
    p.trayIcon->SetNotice(notice->tooltipLine);
    {
      base::MutexLock g(p.shortcutNoticeMu);
      p.shortcutNotice = notice->tooltipLine;
    }
    ui::SendNotification(notice->title, notice->body);
  }
}

void Application::run() {
  Parts& p = *parts_;
  // The tray's loop on its own task, the GUI on the main thread.
  p.trayTask = std::jthread([tray = p.trayIcon.get()] { tray->Run(); });
  p.qtApp->exec();
  log_->Info("vellumix exited");
}

void Application::shutDown() {
  Parts& p = *parts_;
  // After a signal the quit sequence has not run: the tasks still end here because the
  // application's context has ended, and the database is left for its destructor, without its
  // log line. The shortcut is released first: its callbacks and a paste's late re-registration
  // point at the popup, destroyed below.
  p.appCancel();
  closeHotkeys();
  p.trayIcon->Quit();
  p.trayTask.join();
  p.listener.join();
  // The change listener may still queue a count until the service has stopped: the group
  // refuses it from here on.
  p.tasks.CancelAndWait();
  p.clipSvc->Stop();
  p.giveBack.reset();
  p.settingsWin.reset();
  p.popup.reset();
  p.trayIcon.reset();
}

void Application::quit() {
  Parts& p = *parts_;
  if (p.quitting.exchange(true)) return;
  log_->Info("quit requested — beginning shutdown");
  p.appCancel();
  p.clipSvc->Stop();
  closeHotkeys();
  if (auto closed = p.db->Close(); !closed) {
    log_->Warn("database close error", {{"error", closed.error()}});
  }
  ::unlink(state_.socketPath.c_str());
  log_->Info("shutdown complete");
  QMetaObject::invokeMethod(
      p.qtApp.get(), [] { endEventLoop(); }, Qt::QueuedConnection);
}

void Application::closeHotkeys() {
  if (auto closed = parts_->hotkeyMgr->Close(); !closed) {
    log_->Warn("hotkey manager close error", {{"error", closed.error()}});
  }
}

base::Status Application::setRecordingPaused(bool paused) {
  Parts& p = *parts_;
  std::lock_guard<std::mutex> lock(p.pauseMu);
  // The tray and the popup follow the service's recording state.
  if (p.clipSvc->SetPaused(paused)) log_->Info(paused ? "recording paused" : "recording resumed");
  auto [ctx, cancel] = base::Context::WithTimeout(p.appCtx, kCommandDeadline);
  if (base::Status stored =
          p.settingsStore->Set(ctx, domain::kRecordingPaused, paused ? "true" : "false");
      !stored) {
    log_->Warn("failed to store the recording state", {{"error", stored.error()}});
    return stored;
  }
  return base::Ok();
}

}  // namespace vellumix::app
