#include "ui/popup_dialogs.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

#include "base/logger.h"
#include "domain/clip.h"
#include "ui/popup_focus.h"
#include "ui/popup_window.h"

namespace vellumix::ui {

namespace {

// A message box of the popup. Qt makes a message box as wide as its text on one line, up to half
// the screen, which hides the popup it belongs to; this one wraps its text so that the box is no
// wider than the popup, and sits centred over it.
class PopupMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  bool event(QEvent* event) override {
    // QMessageBox sizes itself again on every layout request, back to one line of text; the
    // size set when it was shown stands (its text does not change while it is open).
    if (event->type() == QEvent::LayoutRequest) return QDialog::event(event);
    return QMessageBox::event(event);
  }
  void showEvent(QShowEvent* event) override {
    // The base class sizes the box here, before it is mapped; the width is set right after.
    QMessageBox::showEvent(event);
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label == nullptr || layout() == nullptr || width() <= kPopupWidth) return;
    label->setWordWrap(true);
    layout()->activate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kPopupWidth)
                                                     : layout()->totalMinimumSize().height();
    setFixedSize(kPopupWidth, height);
    if (QWidget* over = parentWidget()) {
      const QRect frame = over->frameGeometry();
      move(frame.center().x() - kPopupWidth / 2, frame.center().y() - height / 2);
    }
  }
};

}  // namespace

PopupDialogs::PopupDialogs(QWidget& window, PopupFocus& focus) : win_(&window), focus_(focus) {}

void PopupDialogs::OpenRowMenu(const domain::Clip& clip, const QPoint& globalPos,
                               RowMenuActions actions) {
  const std::int64_t id = clip.ID;
  auto* menu = new QMenu(win_);
  menu->setObjectName(QStringLiteral("rowMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto add = [&](const char* name, const char* text, std::function<void()> fn) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setObjectName(QString::fromUtf8(name));
    connect(action, &QAction::triggered, this, std::move(fn));
  };
  add("pasteAction", kMenuPasteText, std::move(actions.paste));
  add("copyAction", kMenuCopyText, std::move(actions.copy));
  menu->addSeparator();
  add("pinAction", clip.IsFavorite ? kMenuUnpinText : kMenuPinText, std::move(actions.pin));
  add("deleteAction", kMenuDeleteText, std::move(actions.remove));
  base::Logger::Default()->Debug("popup: row menu opened", {{"clip_id", id}});
  menu->popup(globalPos);
}

void PopupDialogs::ShowError(const QString& text) {
  base::Logger::Default()->Warn("popup: error shown", {{"error", text.toStdString()}});
  auto* box = new PopupMessageBox(QMessageBox::Critical, QStringLiteral("Error"), text,
                                  QMessageBox::Ok, win_);
  box->setObjectName(QStringLiteral("errorDialog"));
  box->setTextFormat(Qt::PlainText);
  openOverPopup(box);
}

void PopupDialogs::openOverPopup(QMessageBox* box) {
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // When the dialog goes, window managers hand the focus to a window of their choosing, and
  // some never choose a popup kept off the task bar: the popup asks for the focus back itself,
  // so that its keys (Escape above all) keep working.
  connect(box, &QMessageBox::finished, this, [this] { focus_.TakeFocusBack(); });
  focus_.StartHandOver();
  box->open();
}

void PopupDialogs::ConfirmDelete(std::function<void()> confirmed) {
  auto* box = new PopupMessageBox(QMessageBox::Question, QString::fromUtf8(kDeleteTitle),
                                  QString::fromUtf8(kDeleteMessage),
                                  QMessageBox::Yes | QMessageBox::No, win_);
  box->setObjectName(QStringLiteral("confirmDeleteDialog"));
  box->setDefaultButton(QMessageBox::No);
  connect(box, &QMessageBox::finished, this, [confirmed = std::move(confirmed)](int result) {
    if (result == QMessageBox::Yes) confirmed();
  });
  openOverPopup(box);
}

}  // namespace vellumix::ui
