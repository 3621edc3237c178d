#pragma once
// PopupDialogs: what the popup opens over itself: an error message, the delete confirmation and a
// row's menu (Paste, Copy without pasting, Pin or Unpin, Delete…). Message boxes are
// window-modal over the popup, no wider than it and centred on it; each closes and deletes
// itself. The focus is handed to a dialog when it opens and asked back when it closes, so that the
// popup neither hides meanwhile nor loses its keys afterwards (PopupFocus).
//
// Ownership: owned by PopupWindow, made with its window on the first show; borrows the window and
// the popup's PopupFocus, both of which outlive it. A dialog or menu still open is a child of the
// window and goes with it.
//
// THREAD-SAFETY: GUI thread only.

#include <QObject>
#include <QString>
#include <functional>

class QMessageBox;
class QPoint;
class QWidget;

namespace vellumix::domain {
struct Clip;
}

namespace vellumix::ui {

class PopupFocus;

// The row menu (right button, the Menu key, shift+F10).
inline constexpr char kMenuPasteText[] = "Paste";
inline constexpr char kMenuCopyText[] = "Copy without pasting";
inline constexpr char kMenuPinText[] = "Pin";
inline constexpr char kMenuUnpinText[] = "Unpin";
inline constexpr char kMenuDeleteText[] = "Delete…";
inline constexpr char kDeleteTitle[] = "Delete clip";
inline constexpr char kDeleteMessage[] =
    "Remove this item from clipboard history? This cannot be undone.";

class PopupDialogs : public QObject {
 public:
  PopupDialogs(QWidget& window, PopupFocus& focus);
  PopupDialogs(const PopupDialogs&) = delete;
  PopupDialogs& operator=(const PopupDialogs&) = delete;

  // An error box titled "Error" with `text` (plain text), logged at WARN "popup: error shown".
  void ShowError(const QString& text);

  // Asks "Delete clip" / kDeleteMessage, No by default; `confirmed` runs when the user answers Yes
  // and nothing happens otherwise.
  void ConfirmDelete(std::function<void()> confirmed);

  // What the entries of a row's menu do; each runs when its entry is chosen.
  struct RowMenuActions {
    std::function<void()> paste;
    std::function<void()> copy;
    std::function<void()> pin;
    std::function<void()> remove;
  };
  // Opens the menu of the row holding `clip` at `globalPos` (Pin or Unpin as the clip is pinned
  // or not) and logs DEBUG "popup: row menu opened" with clip_id. The actions stay bound to
  // `clip`, whatever happens to the rows while the menu is open.
  void OpenRowMenu(const domain::Clip& clip, const QPoint& globalPos, RowMenuActions actions);

 private:
  // Opens a dialog of the popup, window-modal over it; the popup takes the focus back after it.
  void openOverPopup(QMessageBox* box);

  QWidget* const win_;
  PopupFocus& focus_;
};

}  // namespace vellumix::ui
