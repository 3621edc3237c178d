#include "ui/popup_focus.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <string>

#include "base/logger.h"
#include "platform/desktop.h"

namespace vellumix::ui {

// Tells the popup when its native window has come on screen (the X server exposed it, which it
// does only once the window is mapped, after the window manager took it over).
class ExposeFilter : public QObject {
 public:
  ExposeFilter(PopupFocus* focus, QWindow* window) : QObject(window), focus_(focus) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      focus_->onExposed();
    }
    return false;
  }

 private:
  PopupFocus* focus_;
};

PopupFocus::PopupFocus(QWidget& window, base::TaskGroup& tasks, std::function<void()> hide,
                       std::chrono::milliseconds handOver)
    : win_(&window), tasks_(tasks), hide_(std::move(hide)), focusHandOver_(handOver) {
  (void)win_->winId();  // the native window, to watch its exposure
  win_->windowHandle()->installEventFilter(new ExposeFilter(this, win_->windowHandle()));
  // The popup goes away when the user turns to another application. The application stays
  // active while the focus moves among its own windows (the delete confirmation, an error).
  // The focus passes through no window at all on its way from the popup to its dialog, so the
  // decision waits for the hand-over to settle.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState st) { onApplicationStateChanged(st); });
}

void PopupFocus::onApplicationStateChanged(Qt::ApplicationState st) {
  if (st == Qt::ApplicationActive) {
    // The focus came back while the popup was waiting for it: decided now, not at the end of
    // the hand-over.
    if (focusWaitingShows_) {
      const std::uint64_t shows = *focusWaitingShows_;
      focusWaitingShows_.reset();
      ++focusWaits_;
      focusSettled(shows);
    }
    return;
  }
  if (!win_ || !win_->isVisible()) return;
  base::Logger::Default()->Debug("popup: focus left the application");
  // A show meanwhile starts afresh: its window has yet to receive the focus.
  QTimer::singleShot(kFocusSettle, this, [this, shows = shows_] { focusSettled(shows); });
}

void PopupFocus::StartHandOver() {
  focusHandOverBy_ = std::chrono::steady_clock::now() + focusHandOver_;
}

void PopupFocus::TakeFocusBack() {
  if (win_ && win_->isVisible()) {
    StartHandOver();
    win_->raise();
    win_->activateWindow();
  }
}

void PopupFocus::focusSettled(std::uint64_t shows) {
  const auto settled = [](const char* outcome) {
    base::Logger::Default()->Debug("popup: focus settled", {{"outcome", outcome}});
  };
  if (shows != shows_) return settled("shown again");
  if (!win_ || !win_->isVisible()) return settled("closed");
  if (QGuiApplication::applicationState() == Qt::ApplicationActive ||
      QApplication::activeWindow() != nullptr) {
    return settled("kept");
  }
  const auto now = std::chrono::steady_clock::now();
  if (focusHandOverBy_ && now < *focusHandOverBy_) {
    settled("waiting");
    focusWaitingShows_ = shows;
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(*focusHandOverBy_ - now), this,
                       [this, shows, wait = ++focusWaits_] {
                         if (wait != focusWaits_) return;  // decided when the focus came back
                         focusWaitingShows_.reset();
                         focusSettled(shows);
                       });
    return;
  }
  settled("hidden");
  hide_();
}

void PopupFocus::ShowAt(Point p) {
  const bool wasVisible = win_->isVisible();
  ++shows_;
  // The window manager has yet to map and focus the window.
  StartHandOver();
  win_->move(static_cast<int>(p.x), static_cast<int>(p.y));
  const auto window = static_cast<std::uint32_t>(win_->winId());
  // Off the task bar and the pager: written on the window before it is mapped, and asked of the
  // window manager once it manages the window (below).
  platform::Current().SkipTaskbar(window);
  win_->show();
  win_->raise();
  win_->activateWindow();
  win_->setFocus();
  // Window managers place a newly mapped window themselves, and a position given before the map
  // is taken for the frame on the first show but for the client area on later ones; once the
  // window is on screen (exposed after the show), the frame is moved where it belongs,
  // addressing the popup by its own id. A window already on screen is moved at once.
  pendingMove_ = p;
  if (wasVisible) onExposed();
}

void PopupFocus::onExposed() {
  if (!pendingMove_ || !win_) return;
  const Point p = *pendingMove_;
  pendingMove_.reset();
  base::Logger::Default()->Debug("popup mapped");
  const auto window = static_cast<std::uint32_t>(win_->winId());
  // Some window managers map a window before they have finished taking it over and ignore a move
  // meanwhile, so the move is asked again a moment later; a second move to the same place changes
  // nothing.
  tasks_.Spawn([window, x = p.x, y = p.y](const base::Context& ctx) {
    moveWindow(std::to_string(window), x, y);
    platform::Current().SkipTaskbar(window);
    if (!base::SleepFor(ctx, kMoveAgainDelay)) return;
    moveWindow(std::to_string(window), x, y);
    platform::Current().SkipTaskbar(window);
  });
}

}  // namespace vellumix::ui
