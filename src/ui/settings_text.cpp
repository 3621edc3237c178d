#include "ui/settings_text.h"

#include <cctype>
#include <vector>

#include "base/strings.h"
#include "ui/display.h"

namespace vellumix::ui {

std::string friendlyHotkeyError(std::string_view message) {
  std::string s(message);
  for (std::string_view prefix : {std::string_view("settings: invalid value: "),
                                  std::string_view("settings: set \"hotkey\"=")}) {
    if (auto at = s.find(prefix); at != std::string::npos) s = s.substr(at + prefix.size());
  }
  if (!s.empty() && s.front() == '"') {
    if (auto at = s.find("\": ", 1); at != std::string::npos) s = s.substr(at + 3);
  }
  if (!s.empty()) {
    // Only an ASCII letter changes; the messages this shortens all begin with one.
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  }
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
