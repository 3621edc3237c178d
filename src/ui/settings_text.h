#pragma once
// The settings window's texts that do not depend on widgets: the row labels, the sentence for a
// refused value, the friendly form of a broken shortcut rule and the statistics line.
//
// THREAD-SAFETY: pure functions.

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/settings_rules.h"
#include "history/repository.h"

namespace vellumix::ui {

// The label of the window's row that edits `key` ("Max history" for max_history), or the empty
// text for a key the window does not show.
std::string_view settingLabel(std::string_view key);

// A refused value said with the row's label, as the window shows it: "Max history must be at
// least 1", "Poll interval (ms) must be a whole number from 100 to 60,000". A shortcut that breaks
// its grammar reads as the warning under its entry does (friendlyRule of the problem's rule).
std::string settingProblemText(const domain::SettingProblem& problem);

// A rule of domain::SettingProblem as a sentence: first letter upper-cased, cut to 80 bytes (never
// half a character) plus "…": "hotkey must have ..." becomes "Hotkey must have ...".
std::string friendlyRule(std::string_view rule);

// What the history holds among the clips counted.
using HistoryCounts = history::ClipCounts;

// "1,234 text, 1 image · 3 pinned", "2 images", or "No history yet." when nothing was counted.
std::string statsText(const HistoryCounts& counts);

}  // namespace vellumix::ui
