/*
 * Runs a system-tray icon whose menu clicks travel from the GUI thread through a queue to a
 * separate thread that calls the application's callbacks. Run queues onReady, which builds the
 * icon and menu and starts that thread, then waits until the context is cancelled and joins it.
 * The state setters store their value first and then queue applyState, so the GUI thread reads the
 * newest state however many updates are pending. The count and the pause flag are atomics; the
 * strings, the ready flag and the thread handle are accessed under mu_.
 */
#include "tray/tray.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <utility>

#include "base/strings.h"
#include "integration/icons.h"

namespace vellumix::tray {
namespace {}  // namespace

std::string formatCount(std::int64_t n) { return base::FormatInt(n); }

std::string buildTooltip(std::int64_t n) {
  if (n == 0) return "Vellumix — no clips stored";
  if (n == 1) return "Vellumix — 1 clip stored";
  return "Vellumix — " + formatCount(n) + " clips stored";
}

// Only one of fault, pause and count makes the first line. With no fault, paused set and a count
// of 3, the text is the paused one and the 3 stays hidden until recording resumes.
std::string composeTooltip(const TooltipState& state) {
  std::string text;
  if (!state.fault.empty()) {
    text = "Vellumix — not recording: " + state.fault;
  } else if (state.paused) {
    text = std::string(kPausedTooltip);
  } else if (state.count) {
    // The branch asks whether a count is present, not whether it is nonzero, so a known 0 reads
    // "no clips stored" rather than the ready text.
    text = buildTooltip(*state.count);
  } else {
    text = std::string(kReadyTooltip);
  }
  if (!state.notice.empty()) text += "\n" + state.notice;
  if (!state.skipped.empty()) text += "\nLast copy too large to keep: " + state.skipped;
  return text;
}

std::string openHistoryTooltip(const std::string& shortcut) {
  if (shortcut.empty()) return "Show clipboard history";
  return "Show clipboard history (" + shortcut + ")";
}

std::unique_ptr<Tray> Tray::New(Callbacks callbacks, std::shared_ptr<base::Logger> log,
                                std::string version, std::optional<QByteArray> icon) {
  if (!log) log = base::Logger::Default();
  if (!callbacks.OnShowPopup) base::Fatal("tray: Callbacks.OnShowPopup must not be nil");
  if (!callbacks.OnOpenSettings) {
    base::Fatal("tray: Callbacks.OnOpenSettings must not be nil");
  }
  if (!callbacks.OnQuit) base::Fatal("tray: Callbacks.OnQuit must not be nil");
  // An icon that is given but empty stays empty here; applyState then draws the generated one in
  // its place.
  QByteArray png = icon ? *icon : IconPNG(IconSize::k32);
  return std::unique_ptr<Tray>(
      new Tray(std::move(callbacks), std::move(log), std::move(version), std::move(png)));
}

Tray::Tray(Callbacks callbacks, std::shared_ptr<base::Logger> log, std::string version,
           QByteArray icon)
    : callbacks_(std::move(callbacks)),
      log_(std::move(log)),
      version_(std::move(version)),
      iconPNG_(std::move(icon)) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  // The tray service ends with the application, so Run never outlives the event loop.
  if (QCoreApplication::instance() != nullptr) {
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Tray::Quit);
  }
}

Tray::~Tray() {
  Quit();
  std::jthread loop;
  {
    base::MutexLock g(mu_);
    // Taken out under the lock but joined after it is released: a callback still running may call
    // SetFault or another setter that needs mu_, and joining while holding it would deadlock. Once
    // Run has returned, the handle is empty and nothing is joined.
    loop = std::move(menuLoop_);
  }
  if (loop.joinable()) loop.join();
}

void Tray::Run() {
  // Run's caller is not the GUI thread, and Qt widgets may only be created there, so the setup is
  // queued to it.
  QMetaObject::invokeMethod(
      this, [this] { onReady(); }, Qt::QueuedConnection);
  std::jthread loop;
  {
    base::UniqueLock lock(mu_);
    // The predicate is constantly false, so only cancelling ctx_ ends this wait.
    base::WaitUntil(ctx_, cv_, lock, [] { return false; });
    // From here on onReady starts no menu loop.
    ready_ = true;
    loop = std::move(menuLoop_);
  }
  clicks_.Close();
  if (loop.joinable()) loop.join();
  onExit();
}

void Tray::Quit() {
  cancel_();
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Still null when Quit comes before onReady has built the icon.
        if (icon_ != nullptr) icon_->hide();
      },
      Qt::QueuedConnection);
}

void Tray::UpdateClipCount(std::int64_t n) {
  // The value goes in before the flag, so a reader that sees countKnown_ set also sees a real
  // count, not the initial 0.
  clipCount_.store(n);
  countKnown_.store(true);
  showState();
}

void Tray::SetPaused(bool paused) {
  paused_.store(paused);
  showState();
}

void Tray::SetFault(std::string reason) {
  {
    base::MutexLock g(mu_);
    fault_ = std::move(reason);
  }
  showState();
}

void Tray::SetSkippedCopy(std::string what) {
  {
    base::MutexLock g(mu_);
    skipped_ = std::move(what);
  }
  showState();
}

void Tray::showState() {
  QMetaObject::invokeMethod(
      this, [this] { applyState(); }, Qt::QueuedConnection);
}

void Tray::applyState() {
  if (icon_ == nullptr) return;
  TooltipState state;
  if (countKnown_.load()) state.count = clipCount_.load();
  state.paused = paused_.load();
  {
    base::MutexLock g(mu_);
    state.fault = fault_;
    state.skipped = skipped_;
    state.notice = notice_;
  }
  const look want = !state.fault.empty() ? look::Warning
                    : state.paused       ? look::Paused
                                         : look::Normal;
  // shownLook_ starts without a value, so the first call always sets an icon; later calls redo the
  // image work only when the look changes.
  if (shownLook_ != want) {
    QPixmap pixmap;
    // Each look starts from the unmarked image, so going from Paused to Warning does not stack one
    // mark on another.
    QByteArray png = iconPNG_;
    if (png.isEmpty() || !pixmap.loadFromData(png, "PNG")) png = generateIcon();
    if (want == look::Paused) png = PausedIconPNG(png);
    if (want == look::Warning) png = WarningIconPNG(png);
    pixmap.loadFromData(png, "PNG");
    icon_->setIcon(QIcon(pixmap));
    shownLook_ = want;
  }
  const std::string text = composeTooltip(state);
  const QString tooltip = QString::fromStdString(text);
  // Repeated updates that lead to the same text neither touch the tooltip nor fill the debug log.
  if (icon_->toolTip() != tooltip) {
    icon_->setToolTip(tooltip);
    log_->Debug("tray tooltip", {{"text", text}});
  }
  // setChecked does not emit triggered, so showing a state set by the program queues no Pause or
  // Resume click.
  if (pauseAction_ != nullptr) pauseAction_->setChecked(state.paused);
}

void Tray::SetShortcutText(std::string text) {
  {
    base::MutexLock g(mu_);
    // Stored before the update is queued: if the menu does not exist yet, the lambda finds no
    // action, and onReady reads the text from here instead.
    shortcutText_ = text;
  }
  QMetaObject::invokeMethod(
      this,
      [this, tip = QString::fromStdString(openHistoryTooltip(text))] {
        if (openAction_ != nullptr) openAction_->setToolTip(tip);
      },
      Qt::QueuedConnection);
}

void Tray::SetNotice(std::string line) {
  {
    base::MutexLock g(mu_);
    notice_ = std::move(line);
  }
  showState();
}

void Tray::onReady() {
  {
    base::MutexLock g(mu_);
    // Run may have ended before this queued call was delivered; then no icon or menu is built.
    if (ready_ || ctx_.Done()) return;
    ready_ = true;
  }
  log_->Info("system tray ready", {{"version", version_}});
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    log_->Warn("tray: no system tray available; the icon appears once one starts");
  }

  icon_ = new QSystemTrayIcon(this);
  // Qt's tray icon has no title of its own; the status-notifier title is the application's name.
  icon_->setObjectName(QStringLiteral("Vellumix"));

  menu_ = std::make_unique<QMenu>();
  menu_->setToolTipsVisible(true);
  auto add = [this](const QString& title, const QString& tip) {
    QAction* a = menu_->addAction(title);
    a->setToolTip(tip);
    return a;
  };
  std::string shortcut;
  {
    base::MutexLock g(mu_);
    shortcut = shortcutText_;
  }
  QAction* open =
      add(QStringLiteral("Open History"), QString::fromStdString(openHistoryTooltip(shortcut)));
  openAction_ = open;
  menu_->addSeparator();
  QAction* settings = add(QStringLiteral("Settings"), QStringLiteral("Configure Vellumix"));
  if (callbacks_.OnSetPaused) {
    pauseAction_ = add(QStringLiteral("Pause recording"),
                       QStringLiteral("Stop recording copies until this is unchecked"));
    pauseAction_->setCheckable(true);
    connect(pauseAction_, &QAction::triggered, this,
            [this](bool checked) { clicks_.TryPush(checked ? entry::Pause : entry::Resume); });
  }
  QAction* about = add(QStringLiteral("About Vellumix %1").arg(QString::fromStdString(version_)),
                       QStringLiteral("Version information"));
  about->setEnabled(false);
  menu_->addSeparator();
  QAction* quit =
      add(QStringLiteral("Quit Vellumix"), QStringLiteral("Stop Vellumix and remove from tray"));

  connect(open, &QAction::triggered, this, [this] { clicks_.TryPush(entry::OpenHistory); });
  connect(settings, &QAction::triggered, this, [this] { clicks_.TryPush(entry::Settings); });
  connect(quit, &QAction::triggered, this, [this] { clicks_.TryPush(entry::Quit); });
  icon_->setContextMenu(menu_.get());
  // A left click opens the same menu; the tray offers nothing else to click.
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
  });
  // The icon and the tooltip show what is known by now: a count or a recording state given
  // before the icon existed is not lost.
  applyState();
  icon_->show();

  base::MutexLock g(mu_);
  // Checked again because Quit may have come while the menu was being built. Run takes the handle
  // under the same mutex after cancellation, so a loop started here is one it will still find and
  // join.
  if (!ctx_.Done()) menuLoop_ = std::jthread([this] { handleEvents(); });
}

void Tray::handleEvents() {
  while (std::optional<entry> e = clicks_.Pop(ctx_)) {
    switch (*e) {
      case entry::Quit:
        // Clicks after Quit are not handled: the queue refuses them from now on.
        clicks_.Close();
        log_->Info("tray: quit requested");
        // Runs on the menu loop's thread, which Run joins, so OnQuit must not wait for Run to
        // return. Leaving the loop does not end Run by itself; that takes a call to Quit or the
        // application quitting.
        callbacks_.OnQuit();
        return;
      case entry::Settings:
        log_->Debug("tray: open settings");
        callbacks_.OnOpenSettings();
        break;
      case entry::OpenHistory:
        log_->Debug("tray: open history");
        callbacks_.OnShowPopup();
        break;
      case entry::Pause:
      case entry::Resume:
        log_->Debug("tray: pause recording", {{"paused", *e == entry::Pause}});
        // Both entries are queued only by the menu item that exists when OnSetPaused is set, so
        // the callback needs no check here.
        callbacks_.OnSetPaused(*e == entry::Pause);
        break;
    }
  }
}

void Tray::onExit() { log_->Info("system tray exited cleanly"); }

}  // namespace vellumix::tray
