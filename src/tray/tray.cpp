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
#include "tray/icons.h"

namespace vellumix::tray {
namespace {}  // namespace

std::string formatCount(std::int64_t n) { return base::FormatInt(n); }

std::string buildTooltip(std::int64_t n) {
  if (n == 0) return "Vellumix — no clips stored";
  if (n == 1) return "Vellumix — 1 clip stored";
  return "Vellumix — " + formatCount(n) + " clips stored";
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
    std::lock_guard<std::mutex> g(mu_);
    loop = std::move(menuLoop_);
  }
  if (loop.joinable()) loop.join();
}

void Tray::Run() {
  QMetaObject::invokeMethod(
      this, [this] { onReady(); }, Qt::QueuedConnection);
  std::jthread loop;
  {
    std::unique_lock<std::mutex> lock(mu_);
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
        if (icon_ != nullptr) icon_->hide();
      },
      Qt::QueuedConnection);
}

void Tray::UpdateClipCount(std::int64_t n) {
  clipCount_.store(n);
  // While paused the tooltip keeps saying so; the count shows again on resuming.
  if (!paused_.load()) setTooltip(QString::fromStdString(buildTooltip(n)));
}

void Tray::SetPaused(bool paused) {
  paused_.store(paused);
  QMetaObject::invokeMethod(
      this, [this] { applyPaused(); }, Qt::QueuedConnection);
}

void Tray::applyPaused() {
  if (icon_ == nullptr) return;
  const bool paused = paused_.load();
  QPixmap pixmap;
  QByteArray png = iconPNG_;
  if (png.isEmpty() || !pixmap.loadFromData(png, "PNG")) png = generateIcon();
  if (paused) png = PausedIconPNG(png);
  pixmap.loadFromData(png, "PNG");
  icon_->setIcon(QIcon(pixmap));
  applyTooltip(
      paused ? QString::fromUtf8(kPausedTooltip.data(), static_cast<int>(kPausedTooltip.size()))
             : QString::fromStdString(buildTooltip(clipCount_.load())));
  if (pauseAction_ != nullptr) pauseAction_->setChecked(paused);
}

void Tray::SetShortcutText(std::string text) {
  {
    std::lock_guard<std::mutex> g(mu_);
    shortcutText_ = text;
  }
  QMetaObject::invokeMethod(
      this,
      [this, tip = QString::fromStdString(openHistoryTooltip(text))] {
        if (openAction_ != nullptr) openAction_->setToolTip(tip);
      },
      Qt::QueuedConnection);
}

void Tray::setTooltip(const QString& text) {
  QMetaObject::invokeMethod(
      this,
      [this, text] {
        if (icon_ != nullptr) applyTooltip(text);
      },
      Qt::QueuedConnection);
}

void Tray::SetNotice(std::string line) {
  {
    std::lock_guard<std::mutex> g(mu_);
    notice_ = std::move(line);
  }
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (icon_ != nullptr) applyTooltip(lastTooltip_);
      },
      Qt::QueuedConnection);
}

void Tray::applyTooltip(const QString& text) {
  lastTooltip_ = text;
  QString tip = text;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!notice_.empty()) tip += QStringLiteral("\n") + QString::fromStdString(notice_);
  }
  icon_->setToolTip(tip);
}

void Tray::onReady() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (ready_ || ctx_.Done()) return;
    ready_ = true;
  }
  log_->Info("system tray ready", {{"version", version_}});
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    log_->Warn("tray: no system tray available; the icon appears once one starts");
  }

  icon_ = new QSystemTrayIcon(this);
  QPixmap pixmap;
  if (iconPNG_.isEmpty() || !pixmap.loadFromData(iconPNG_, "PNG")) {
    pixmap.loadFromData(generateIcon(), "PNG");
  }
  icon_->setIcon(QIcon(pixmap));
  // Qt's tray icon has no title of its own; the status-notifier title is the application's name.
  icon_->setObjectName(QStringLiteral("Vellumix"));
  applyTooltip(QStringLiteral("Vellumix — clipboard manager"));

  menu_ = std::make_unique<QMenu>();
  menu_->setToolTipsVisible(true);
  auto add = [this](const QString& title, const QString& tip) {
    QAction* a = menu_->addAction(title);
    a->setToolTip(tip);
    return a;
  };
  std::string shortcut;
  {
    std::lock_guard<std::mutex> g(mu_);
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
  if (paused_.load()) applyPaused();
  icon_->show();

  std::lock_guard<std::mutex> g(mu_);
  if (!ctx_.Done()) menuLoop_ = std::jthread([this] { handleEvents(); });
}

void Tray::handleEvents() {
  while (std::optional<entry> e = clicks_.Pop(ctx_)) {
    switch (*e) {
      case entry::Quit:
        // Clicks after Quit are not handled: the queue refuses them from now on.
        clicks_.Close();
        log_->Info("tray: quit requested");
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
        callbacks_.OnSetPaused(*e == entry::Pause);
        break;
    }
  }
}

void Tray::onExit() { log_->Info("system tray exited cleanly"); }

}  // namespace vellumix::tray
