#pragma once
// What the user sees when the history database cannot be opened at start: a dialog naming the
// file and the reason, that offers (for a damaged file) to start with a new history, the damaged
// file kept beside it, or to quit.
//
// THREAD-SAFETY: GUI thread only, with a QApplication made and no event loop running yet (the
// dialog runs its own until the user answers).

#include <string>
#include <string_view>

namespace vellumix::ui {

// Window title of the dialog.
inline constexpr char kHistoryProblemTitle[] = "Vellumix: clipboard history cannot be opened";
inline constexpr char kStartNewHistoryButton[] = "Start New History";
inline constexpr char kQuitButton[] = "Quit";

enum class HistoryChoice { StartNew, Quit };

// The dialog's main text and its details, for the file at `path` that failed with `reason`.
// With `damaged` the details offer a new history.
std::string HistoryProblemText();
std::string HistoryProblemDetails(std::string_view path, std::string_view reason, bool damaged);

// Shows the dialog and waits for the answer. Without `damaged` there is nothing to offer but
// Quit. Closing the dialog is Quit.
HistoryChoice AskAboutUnopenableHistory(const std::string& path, const std::string& reason,
                                        bool damaged);

}  // namespace vellumix::ui
