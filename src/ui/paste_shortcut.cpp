/*
 * Finds the focused window's process with xdotool, reads process names and parents with ps, and
 * sends the chosen key with xdotool. DetectPasteShortcut asks wantsShiftVPaste, which looks at the
 * process itself and then climbs its ancestors; a browser is told apart afterwards by a second
 * look at the name. Nothing is kept between calls, so AutoPaste goes through the whole chain again
 * for each paste.
 */
#include "ui/paste_shortcut.h"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/strings.h"
#include "clipboard/focus.h"
#include "clipboard/tool_run.h"

namespace vellumix::ui {
namespace {

// The kernel keeps at most 15 bytes of a command name (TASK_COMM_LEN - 1).
constexpr std::size_t kTruncatedCommLength = 15;

std::string normalizeName(std::string_view name) {
  std::string out(clipboard::TrimSpace(name));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Members under four characters match only as whole names: "ssh" does not accept "ssh-agent".
bool matchesMember(std::string_view name, std::string_view member) {
  if (name == member) return true;
  if (member.size() >= 4 && name.size() > member.size() && name.starts_with(member) &&
      !isAlnum(name[member.size()])) {
    return true;
  }
  return name.size() == kTruncatedCommLength && member.starts_with(name);
}

base::Result<long> parsePID(std::string_view text) {
  std::string_view trimmed = clipboard::TrimSpace(text);
  long value = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // from_chars stops at the first character it cannot use, so "12ab" leaves `end` short of the
  // text's end and counts as bad syntax. A number too large for long still has all its digits
  // consumed, which is why it gets past this test to the next one.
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

// `command` must hold at least the program name; whatever follows becomes its arguments.
base::Result<std::string> runOutput(std::vector<std::string> command) {
  std::string program = command.front();
  command.erase(command.begin());
  auto run = clipboard::RunTool({program, std::move(command), kPasteToolTimeout, {}});
  if (!run) return run.error();
  return std::move(run->out);
}

}  // namespace

base::Result<long> focusedWindowPID() {
  std::string out = VX_TRY(runOutput({"xdotool", "getwindowfocus", "getwindowpid"}));
  return parsePID(out);
}

base::Result<std::string> processName(long pid) {
  // The "=" after comm gives the column an empty header, so ps prints the name without a header
  // line.
  std::string out = VX_TRY(runOutput({"ps", "-p", std::to_string(pid), "-o", "comm="}));
  return std::string(clipboard::TrimSpace(out));
}

base::Result<long> parentPID(long pid) {
  std::string out = VX_TRY(runOutput({"ps", "-p", std::to_string(pid), "-o", "ppid="}));
  return parsePID(out);
}

bool processInShiftVSet(std::string_view name) {
  std::string n = normalizeName(name);
  if (n.empty()) return false;
  for (std::string_view member : kShiftVPasteProcesses) {
    if (matchesMember(n, member)) return true;
  }
  return false;
}

bool isBrowserProcessName(std::string_view name) {
  std::string n = normalizeName(name);
  if (n.empty()) return false;
  for (std::string_view word : kBrowserWords) {
    if (n.find(word) != std::string::npos) return true;
  }
  return false;
}

bool wantsShiftVPaste(long pid) {
  if (auto name = processName(pid)) {
    // A browser also answers true, which ends the search before its ancestors are read;
    // DetectPasteShortcut then sorts it out by name.
    if (isBrowserProcessName(*name) || processInShiftVSet(*name)) return true;
  }
  long current = pid;
  // With pid 500 "myapp" and parent 400 "bash", the first round returns true. The climb ends at
  // process 1, and a round runs ps at most twice, so ten rounds cost at most twenty runs.
  for (int examined = 0; examined < kAncestorLimit && current > 1; ++examined) {
    auto parent = parentPID(current);
    if (!parent || *parent == current) return false;
    auto parentName = processName(*parent);
    if (!parentName) return false;
    if (processInShiftVSet(*parentName)) return true;
    current = *parent;
  }
  return false;
}

std::string DetectPasteShortcut(PasteKind /*kind*/) {
  auto pid = focusedWindowPID();
  if (!pid || !wantsShiftVPaste(*pid)) return std::string(kPasteCtrlV);
  // True covers browsers and terminals alike, hence this second lookup: "firefox" gets ctrl+v,
  // "myapp" under bash gets ctrl+shift+v.
  auto name = processName(*pid);
  if (!name || !isBrowserProcessName(*name)) return std::string(kPasteCtrlShiftV);
  return std::string(kPasteCtrlV);
}

base::Status AutoPaste(const std::string& targetWindowID, PasteKind kind) {
  bool isImage = kind == PasteKind::Image;
  std::string shortcut = DetectPasteShortcut(kind);
  base::Logger::Default()->Debug(
      "AutoPaste: selected shortcut",
      {{"shortcut", shortcut}, {"target_window_id", targetWindowID}, {"is_image", isImage}});
  auto run = runOutput({"xdotool", "key", shortcut});
  if (!run) {
    return run.error().WithMessage(fmt::format(
        "autopaste: {} (shortcut={}, target={}, is_image={})", run.error().Message(), shortcut,
        base::Quote(clipboard::redactWindowID(targetWindowID)), isImage ? "true" : "false"));
  }
  return base::Ok();
}

}  // namespace vellumix::ui
