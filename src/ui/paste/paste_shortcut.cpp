/*
 * Chooses the paste key from what the desktop reports about the focused window and sends it
 * through that same desktop. AutoPaste gets the key from DetectPasteShortcut, which hands the
 * window's facts to wantsShiftVPaste, where the process name and the two class names are tested in
 * turn against kTerminalNames. For a terminal the text goes into the primary selection before the
 * key stroke, since the terminal may read it as soon as the key arrives.
 */
#include "ui/paste/paste_shortcut.h"

#include <cctype>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/strings.h"
#include "clipboard/focus.h"
#include "platform/desktop.h"

namespace vellumix::ui {
namespace {

// The kernel keeps at most 15 bytes of a command name (TASK_COMM_LEN - 1).
constexpr std::size_t kTruncatedCommLength = 15;

std::string normalizeName(std::string_view name) {
  std::string out(base::TrimSpace(name));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The length floor keeps "st" to exact matches, and "footclient" fails against "foot" because a
// letter follows. The last test covers kernel truncation: "x-terminal-emul" is 15 bytes long and a
// prefix of "x-terminal-emulator".
bool matchesMember(std::string_view name, std::string_view member) {
  if (name == member) return true;
  if (member.size() >= 4 && name.size() > member.size() && name.starts_with(member) &&
      !isAlnum(name[member.size()])) {
    return true;
  }
  return name.size() == kTruncatedCommLength && member.starts_with(name);
}

}  // namespace

bool processInShiftVSet(std::string_view name) {
  std::string n = normalizeName(name);
  if (n.empty()) return false;
  for (std::string_view member : kTerminalNames) {
    if (matchesMember(n, member)) return true;
  }
  // Reverse-domain names ("org.wezfurlong.wezterm", "com.gexperts.Tilix") by their last part.
  if (auto dot = n.rfind('.'); dot != std::string::npos && dot + 1 < n.size()) {
    // "org.gnome.terminal" gives "terminal". This part is compared for equality only; the suffix
    // and truncation rules do not apply to it.
    std::string_view last = std::string_view(n).substr(dot + 1);
    for (std::string_view member : kTerminalNames) {
      if (last == member) return true;
    }
  }
  return false;
}

bool wantsShiftVPaste(const platform::WindowFacts& facts) {
  return processInShiftVSet(facts.processName) || processInShiftVSet(facts.instance) ||
         processInShiftVSet(facts.className);
}

std::string DetectPasteShortcut(PasteKind /*kind*/) {
  platform::Desktop& desktop = platform::Current();
  auto window = desktop.FocusedWindow();
  if (window && wantsShiftVPaste(desktop.Facts(*window))) return std::string(kPasteShiftInsert);
  return std::string(kPasteCtrlV);
}

PrimaryWriter ProcessPrimaryWriter() {
  // The desktop is looked up when the writer runs, not when it is made.
  return [](std::string_view text) {
    return platform::Current().WriteText(platform::SelectionName::Primary, text);
  };
}

base::Status AutoPaste(const std::string& targetWindowID, PasteKind kind, std::string_view text,
                       const PrimaryWriter& ownPrimary) {
  bool isImage = kind == PasteKind::Image;
  std::string shortcut = DetectPasteShortcut(kind);
  base::Logger::Default()->Debug(
      "AutoPaste: selected shortcut",
      {{"shortcut", shortcut}, {"target_window_id", targetWindowID}, {"is_image", isImage}});
  auto fail = [&](const base::Error& cause) {
    return cause.WithMessage(fmt::format(
        "autopaste: {} (shortcut={}, target={}, is_image={})", cause.Message(), shortcut,
        base::Quote(clipboard::redactWindowID(targetWindowID)), isImage ? "true" : "false"));
  };
  if (shortcut == kPasteShiftInsert) {
    // A terminal pastes the primary selection with shift+Insert: it must hold the clip too.
    if (isImage)
      return base::Error("autopaste: a terminal cannot take an image; it is on the clipboard");
    // An empty ownPrimary counts as success and the key is still sent. A failed write stops here,
    // because the stroke would paste whatever the primary selection held before.
    if (base::Status owned = ownPrimary ? ownPrimary(text) : base::Ok(); !owned) {
      return fail(owned.error().Wrap("primary selection"));
    }
  }
  if (auto st = platform::Current().SendKeyStroke(shortcut); !st) return fail(st.error());
  return base::Ok();
}

}  // namespace vellumix::ui
