/*
 * Words the error for a history database that cannot be opened and asks the user in a modal
 * message box, with the damaged flag choosing both the details and the buttons so that the two
 * agree.
 */
#include "ui/history_problem.h"

#include <QMessageBox>
#include <QPushButton>

#include <fmt/format.h>

namespace vellumix::ui {

std::string HistoryProblemText() { return "Your clipboard history cannot be opened."; }

std::string HistoryProblemDetails(std::string_view path, std::string_view reason, bool damaged) {
  if (damaged) {
    return fmt::format(
        "The file {} is damaged: {}.\n\nStart with a new, empty history? The damaged file is kept "
        "beside it under a name ending in \".damaged-\" and the date and time, so that it can "
        "still be recovered.",
        path, reason);
  }
  return fmt::format(
      "The file {} cannot be used: {}.\n\nVellumix cannot start until this is fixed.", path,
      reason);
}

HistoryChoice AskAboutUnopenableHistory(const std::string& path, const std::string& reason,
                                        bool damaged) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kHistoryProblemTitle),
                  QString::fromStdString(HistoryProblemText()));
  box.setInformativeText(QString::fromStdString(HistoryProblemDetails(path, reason, damaged)));
  // Wide enough for the title and a long path on few lines.
  box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 460px; }"));
  // Stays null when the file is not damaged; the default button and the final comparison both rely
  // on that.
  QPushButton* startNew = nullptr;
  if (damaged) {
    startNew = box.addButton(QString::fromUtf8(kStartNewHistoryButton), QMessageBox::AcceptRole);
  }
  QPushButton* quit = box.addButton(QString::fromUtf8(kQuitButton), QMessageBox::RejectRole);
  box.setDefaultButton(startNew != nullptr ? startNew : quit);
  // Escape or closing the window then counts as choosing Quit, so clickedButton() returns `quit`.
  box.setEscapeButton(quit);
  box.exec();
  // The null check keeps an absent start button from ever matching a null clickedButton().
  return startNew != nullptr && box.clickedButton() == startNew ? HistoryChoice::StartNew
                                                                : HistoryChoice::Quit;
}

}  // namespace vellumix::ui
