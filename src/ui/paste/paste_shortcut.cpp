#include "ui/paste/paste_shortcut.h"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/strings.h"
#include "clipboard/focus.h"
#include "clipboard/text_tools.h"
#include "clipboard/tool_run.h"
#include "platform/x11/window.h"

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

bool matchesMember(std::string_view name, std::string_view member) {
  if (name == member) return true;
  if (member.size() >= 4 && name.size() > member.size() && name.starts_with(member) &&
      !isAlnum(name[member.size()])) {
    return true;
  }
  return name.size() == kTruncatedCommLength && member.starts_with(name);
}

base::Result<long> parsePID(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  long value = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (trimmed.empty() || ec == std::errc::invalid_argument ||
      end != trimmed.data() + trimmed.size()) {
    return base::Error(
        fmt::format("strconv.Atoi: parsing {}: invalid syntax", base::Quote(trimmed)));
  }
  if (ec == std::errc::result_out_of_range) {
    return base::Error(
        fmt::format("strconv.Atoi: parsing {}: value out of range", base::Quote(trimmed)));
  }
  return value;
}

base::Result<std::string> runOutput(std::vector<std::string> command) {
  std::string program = command.front();
  command.erase(command.begin());
  auto run = clipboard::RunTool({program, std::move(command), kPasteToolTimeout, {}});
  if (!run) return run.error();
  return std::move(run->out);
}

}  // namespace

base::Result<std::string> focusedWindowID() {
  std::string out = VX_TRY(runOutput({"xdotool", "getwindowfocus"}));
  std::string_view id = base::TrimSpace(out);
  if (id.empty()) return base::Error("xdotool getwindowfocus returned empty id");
  return std::string(id);
}

base::Result<long> windowPID(const std::string& windowID) {
  std::string out = VX_TRY(runOutput({"xdotool", "getwindowpid", windowID}));
  return parsePID(out);
}

base::Result<std::string> processName(long pid) {
  std::string out = VX_TRY(runOutput({"ps", "-p", std::to_string(pid), "-o", "comm="}));
  return std::string(base::TrimSpace(out));
}

bool processInShiftVSet(std::string_view name) {
  std::string n = normalizeName(name);
  if (n.empty()) return false;
  for (std::string_view member : kTerminalNames) {
    if (matchesMember(n, member)) return true;
  }
  // Reverse-domain names ("org.wezfurlong.wezterm", "com.gexperts.Tilix") by their last part.
  if (auto dot = n.rfind('.'); dot != std::string::npos && dot + 1 < n.size()) {
    std::string_view last = std::string_view(n).substr(dot + 1);
    for (std::string_view member : kTerminalNames) {
      if (last == member) return true;
    }
  }
  return false;
}

bool wantsShiftVPaste(const std::string& windowID) {
  if (auto pid = windowPID(windowID)) {
    if (auto name = processName(*pid); name && processInShiftVSet(*name)) return true;
  }
  unsigned long id = 0;
  auto [end, ec] = std::from_chars(windowID.data(), windowID.data() + windowID.size(), id);
  if (ec != std::errc() || end != windowID.data() + windowID.size()) return false;
  auto cls = x11::GetWindowClass(static_cast<x11::WindowID>(id));
  return cls && (processInShiftVSet(cls->instance) || processInShiftVSet(cls->className));
}

std::string DetectPasteShortcut(PasteKind /*kind*/) {
  auto window = focusedWindowID();
  if (window && wantsShiftVPaste(*window)) return std::string(kPasteShiftInsert);
  return std::string(kPasteCtrlV);
}

PrimaryWriter ProcessPrimaryWriter() {
  return [](std::string_view text) {
    return clipboard::WritePrimary(clipboard::ProcessTextTools(), text);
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
    if (base::Status owned = ownPrimary ? ownPrimary(text) : base::Ok(); !owned) {
      return fail(owned.error().Wrap("primary selection"));
    }
  }
  auto run = runOutput({"xdotool", "key", shortcut});
  if (!run) return fail(run.error());
  return base::Ok();
}

}  // namespace vellumix::ui
