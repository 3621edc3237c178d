#pragma once
// PopupFocus: how the popup comes on screen and keeps the focus while the window manager hands it
// over. It shows the window where placement put it (off the task bar, above the window it opened
// over, its frame moved again once the window manager has mapped it), asks for the focus, and
// hides the popup when the user turns to another application, but not while the focus is still
// on its way to the popup or to one of its dialogs.
//
// Ownership: owned by PopupWindow, made with its window on the first show. It borrows the window
// and the popup's task group (the frame's second move runs there), both of which outlive it;
// `hide` is the popup's Hide.
//
// THREAD-SAFETY: GUI thread only.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/task_group.h"
#include "ui/placement.h"

class QWidget;

namespace vellumix::ui {

class ExposeFilter;

// The popup's frame is moved once it is on screen, and again this much later.
inline constexpr std::chrono::milliseconds kMoveAgainDelay{100};
// How long the focus may be nowhere before the popup counts as left for another application.
inline constexpr std::chrono::milliseconds kFocusSettle{150};
// When the popup shows, it asks for the focus; when one of its dialogs opens, the focus goes to
// it, and when it closes the popup asks for the focus back. A window manager may hand it over
// later than kFocusSettle, some first give it to a window of their own, and the focus loss of the
// popup's last hide may come only after the next show. For this long after a show and after a
// dialog opens or closes, a focus loss hides the popup only if the focus has not reached one of
// its windows by the end of it (a user who turns to another application at once sees the popup
// go that much later).
inline constexpr std::chrono::milliseconds kFocusHandOver{1000};

class PopupFocus : public QObject {
 public:
  PopupFocus(QWidget& window, base::TaskGroup& tasks, std::function<void()> hide,
             std::chrono::milliseconds handOver = kFocusHandOver);
  PopupFocus(const PopupFocus&) = delete;
  PopupFocus& operator=(const PopupFocus&) = delete;

  // How long the focus may take to arrive (kFocusHandOver unless set).
  void SetHandOver(std::chrono::milliseconds d) { focusHandOver_ = d; }

  // Shows the window with its frame's top-left corner at `p` (placement reckons with the
  // window's fixed size, so that the popup opens beside the pointer and inside the monitor),
  // raised and asking for the focus. Counts as a new show.
  void ShowAt(Point p);

  // The focus is on its way (a show, a dialog opening or closing): see kFocusHandOver.
  void StartHandOver();
  // One of the popup's dialogs has closed: when the popup is still shown, it asks for the focus
  // back itself (window managers hand it to a window of their choosing, and some never choose a
  // popup kept off the task bar).
  void TakeFocusBack();

  // How many times the popup has been shown, so that what was decided for one show is not
  // applied after the next.
  std::uint64_t Shows() const { return shows_; }

 private:
  friend class ExposeFilter;

  void onExposed();
  void onApplicationStateChanged(Qt::ApplicationState st);
  // The application lost the focus kFocusSettle ago: hides the popup unless the focus is among its
  // own windows or still on its way to one (kFocusHandOver). Each call ends with the DEBUG line
  // "popup: focus settled" and its outcome (kept, waiting, hidden, closed, shown again).
  void focusSettled(std::uint64_t shows);

  QWidget* const win_;
  base::TaskGroup& tasks_;
  const std::function<void()> hide_;
  // Where the frame goes once the window shown last is on screen; empty when it has been moved.
  std::optional<Point> pendingMove_;
  // Counts the shows, so that a focus loss noticed before a show does not hide the popup after it.
  std::uint64_t shows_ = 0;
  // Until when the focus handed to one of its dialogs, or asked back from one, may still come.
  std::optional<std::chrono::steady_clock::time_point> focusHandOverBy_;
  std::chrono::milliseconds focusHandOver_;
  // While a focus loss waits for the hand-over: the show it was noticed in. The waits are
  // counted, so that the end of a wait decided earlier does nothing.
  std::optional<std::uint64_t> focusWaitingShows_;
  std::uint64_t focusWaits_ = 0;
};

}  // namespace vellumix::ui
