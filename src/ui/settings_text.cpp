/*
 * Turns setting keys, refused values and clip counts into the sentences the user reads. One table
 * maps keys to labels, and the problem text starts from that label, then adds a limit, range or
 * choice list according to the fault. Faults without a sentence of their own fall through to the
 * shortened rule text.
 */
#include "ui/settings_text.h"

#include <cctype>
#include <vector>

#include "base/strings.h"
#include "ui/display.h"

namespace vellumix::ui {

namespace {

struct RowLabel {
  std::string_view key;
  std::string_view label;
};

// In the order of the window's rows.
constexpr RowLabel kRowLabels[] = {
    {domain::kHotkey, "Shortcut"},
    {domain::kMaxHistory, "Max history"},
    {domain::kMaxAgeDays, "Forget after (days)"},
    {domain::kTheme, "Theme"},
    {domain::kStartOnBoot, "Start on boot"},
    {domain::kAutoPaste, "Auto paste"},
    {domain::kPopupMouseTracking, "Popup placement"},
    {domain::kVimNavigation, "Keyboard navigation"},
    {domain::kPollIntervalMs, "Poll interval (ms)"},
    {domain::kIgnoredApps, "Ignored applications"},
};

// "a, b or c".
std::string oneOf(const std::vector<std::string_view>& choices) {
  std::string out;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // Only the last separator is " or ": dark, light, system becomes "dark, light or system", and
    // a single choice gets none.
    if (i > 0) out += i + 1 == choices.size() ? " or " : ", ";
    out += choices[i];
  }
  return out;
}

}  // namespace

// The returned view points into string literals, so it stays valid for the whole run; an empty one
// means that no row has the key.
std::string_view settingLabel(std::string_view key) {
  for (const RowLabel& row : kRowLabels) {
    if (row.key == key) return row.label;
  }
  return {};
}

std::string settingProblemText(const domain::SettingProblem& problem) {
  using domain::SettingFault;
  std::string label(settingLabel(problem.key));
  // Only a key no row edits lacks a label; it is named as stored.
  if (label.empty()) label = "The setting " + base::Quote(problem.key);
  switch (problem.fault) {
    case SettingFault::BelowMinimum:
      return label + " must be at least " + base::FormatInt(problem.limit);
    case SettingFault::AboveMaximum:
      return label + " must be at most " + base::FormatInt(problem.limit);
    case SettingFault::NotANumber:
      // A key without a known integer range gets the shorter sentence below.
      if (auto range = domain::IntegerSettingRange(problem.key)) {
        return label + " must be a whole number from " + base::FormatInt(range->min) + " to " +
               base::FormatInt(range->max);
      }
      return label + " must be a whole number";
    case SettingFault::NotAChoice:
      return label + " must be " + oneOf(problem.choices);
    case SettingFault::NotABoolean:
      return label + " must be on or off";
    case SettingFault::EmptyListEntry:
      return label + " has an empty name: check for a doubled or trailing comma";
    case SettingFault::ControlCharacter:
      return label + " must not hold control characters";
    case SettingFault::UnknownKey:
      return "Unknown setting " + base::Quote(problem.key);
    // Leaves the switch for the rule text at the end, the one case that uses problem.rule.
    case SettingFault::Malformed:
      break;
  }
  return friendlyRule(problem.rule);
}

std::string friendlyRule(std::string_view rule) {
  std::string s(rule);
  if (!s.empty()) {
    // Only an ASCII letter changes; the rules this shortens all begin with one.
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  }
  // A rule of exactly 80 bytes stays whole. In a longer one s[80] exists, and if a three-byte
  // character fills bytes 78 to 80, the cut moves back to 78 and drops it entirely.
  if (s.size() > 80) {
    // 80 bytes, backing off to the start of a character so none is cut in half.
    std::size_t cut = 80;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s = s.substr(0, cut) + "…";
  }
  return s;
}

std::string statsText(const HistoryCounts& counts) {
  std::vector<std::string> parts;
  if (counts.text > 0) parts.push_back(base::FormatInt(counts.text) + " text");
  if (counts.image > 0) {
    parts.push_back(base::FormatInt(counts.image) + " image" + (counts.image == 1 ? "" : "s"));
  }
  // Pinned clips are not a part of their own, since they are already among the texts and images;
  // they only follow as a suffix: "2 text, 1 image · 1 pinned".
  if (parts.empty()) return "No history yet.";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  if (counts.pinned > 0) out += " · " + base::FormatInt(counts.pinned) + " pinned";
  return out;
}

}  // namespace vellumix::ui
