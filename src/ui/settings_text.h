#pragma once
// The settings window's texts that do not depend on widgets: the friendly form of a shortcut
// validation message and the statistics line.
//
// THREAD-SAFETY: pure functions.

#include <cstdint>
#include <string>
#include <string_view>

#include "history/repository.h"

namespace vellumix::ui {

// A validation message without its store prefixes and quoted value, first letter upper-cased, cut
// to 80 bytes plus "…": `settings: invalid value: "ctrl": hotkey must have ...` becomes
// "Hotkey must have ...".
std::string friendlyHotkeyError(std::string_view message);

// What the history holds among the clips counted.
using HistoryCounts = history::ClipCounts;

// "1,234 text, 1 image · 3 pinned", "2 images", or "No history yet." when nothing was counted.
std::string statsText(const HistoryCounts& counts);

}  // namespace vellumix::ui
