// The paste key choice over fake `xdotool` and `ps` that describe the focused window's process,
// and real windows with a WM_CLASS on a private X server; AutoPaste's key stroke, log line and
// errors.

#include "ui/paste/paste_shortcut.h"

#include <gmock/gmock.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/logger.h"
#include "support/matchers.h"
#include "support/owner_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "unit/clipboard_test_support.h"

namespace vellumix::ui {
namespace {

using ::testing::HasSubstr;
using ::vellumix::testing::ErrorMessage;
using ::vellumix::testing::FakeTools;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::OwnerProcess;
using ::vellumix::testing::ScopedEnv;
using ::vellumix::testing::XvfbServer;

// A process: pid, parent pid, command name as ps prints it.
struct Proc {
  long pid;
  long ppid;
  std::string name;
};

// Fake xdotool: "getwindowfocus" prints the file `focus` (fails without it); "getwindowpid W"
// prints W's pid from the table in `windows` (window|pid), failing for a window without one, as
// for a window without _NET_WM_PID; "key K" appends K to the file `keys`.
constexpr const char* kFakeXdotool = R"(
case "$1" in
  getwindowfocus) [ -f "$DIR/focus" ] || exit 1; cat "$DIR/focus" ;;
  getwindowpid)
    [ -f "$DIR/windows" ] || exit 1
    while IFS='|' read -r win pid; do
      [ "$win" = "$2" ] && { echo "$pid"; exit 0; }
    done < "$DIR/windows"
    exit 1 ;;
  key) printf '%s\n' "$2" >> "$DIR/keys" ;;
  *) exit 2 ;;
esac)";

// Fake ps: "ps -p PID -o comm=" / "-o ppid=" from the table in `procs` (pid|ppid|name); an
// unknown pid fails, as the real ps does.
constexpr const char* kFakePs = R"(
[ "$1" = "-p" ] && [ "$3" = "-o" ] || exit 2
while IFS='|' read -r pid ppid name; do
  if [ "$pid" = "$2" ]; then
    case "$4" in
      comm=) printf '%s\n' "$name" ;;
      ppid=) printf '%5s\n' "$ppid" ;;
      *) exit 2 ;;
    esac
    exit 0
  fi
done < "$DIR/procs"
exit 1)";

class PasteShortcutTest : public ::testing::Test {
 protected:
  PasteShortcutTest() : path_("PATH", tools_.PathFirst()) {
    tools_.Write("xdotool", kFakeXdotool);
    tools_.Write("ps", kFakePs);
  }
  void SetUp() override {
    if (!x_.Ok()) GTEST_SKIP() << x_.Problem();
    display_.emplace("DISPLAY", x_.Display());
    wayland_.emplace("WAYLAND_DISPLAY", "");
  }

  // The focused window `window`, whose client is process `pid` (0: the window names none), in
  // the process table `procs`.
  void SetFocus(const std::string& window, long pid, const std::vector<Proc>& procs) {
    std::string table;
    for (const Proc& p : procs)
      table += std::to_string(p.pid) + "|" + std::to_string(p.ppid) + "|" + p.name + "\n";
    tools_.WriteFile("procs", table);
    tools_.WriteFile("windows", pid > 0 ? window + "|" + std::to_string(pid) + "\n" : "");
    tools_.WriteFile("focus", window + "\n");
  }

  // A real window with this WM_CLASS on the private X server; its id in decimal.
  std::string ShowWindow(const std::string& instance, const std::string& cls) {
    windows_.push_back(std::make_unique<OwnerProcess>(
        VX_TEST_OWNER, std::vector<std::string>{"window", instance, cls, tools_.File("typed")}));
    auto line = windows_.back()->Line();
    EXPECT_TRUE(line && line->starts_with("window ")) << "vx_test_owner window did not start";
    EXPECT_TRUE(windows_.back()->Ready());
    return line ? line->substr(7) : "";
  }

  FakeTools tools_;
  ScopedEnv path_;
  XvfbServer x_;
  std::optional<ScopedEnv> display_;
  std::optional<ScopedEnv> wayland_;
  std::vector<std::unique_ptr<OwnerProcess>> windows_;
};

struct FocusCase {
  std::string label;
  std::string process;  // the window's client process name; "" when the window names none
  std::optional<std::pair<std::string, std::string>> wmClass;  // a real window's WM_CLASS
  std::string want;
};

TEST_F(PasteShortcutTest, ChoosesTheKeyFromTheFocusedWindowAlone) {
  const std::vector<FocusCase> cases = {
      {"kitty", "kitty", std::nullopt, "ctrl+shift+v"},
      {"xterm", "xterm", std::nullopt, "ctrl+shift+v"},
      {"urxvt", "urxvt", std::nullopt, "ctrl+shift+v"},
      {"wezterm-gui", "wezterm-gui", std::nullopt, "ctrl+shift+v"},
      {"the kernel's truncated gnome-terminal-", "gnome-terminal-", std::nullopt, "ctrl+shift+v"},
      {"firefox", "firefox", std::nullopt, "ctrl+v"},
      {"a browser name in upper case", "Chromium", std::nullopt, "ctrl+v"},
      // The parent is a shell (below); who started a program no longer matters.
      {"a Tk entry started from bash", "wish", std::nullopt, "ctrl+v"},
      {"gvim started from a terminal's shell", "gvim", std::nullopt, "ctrl+v"},
      {"an office program", "soffice.bin", std::nullopt, "ctrl+v"},
      {"no _NET_WM_PID, WM_CLASS XTerm", "", std::pair{"xterm", "XTerm"}, "ctrl+shift+v"},
      {"a terminal run by an interpreter", "python3", std::pair{"kitty", "kitty"}, "ctrl+shift+v"},
      {"a reverse-domain class", "", std::pair{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"},
       "ctrl+shift+v"},
      {"st's class", "", std::pair{"st-256color", "St"}, "ctrl+shift+v"},
      {"a Tk window", "python3", std::pair{"tk", "Tk"}, "ctrl+v"},
      {"a window with neither", "", std::pair{"", ""}, "ctrl+v"},
  };
  for (const FocusCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The focused program (pid 500) was started from bash, under a terminal.
    const std::string window = c.wmClass ? ShowWindow(c.wmClass->first, c.wmClass->second) : "4242";
    SetFocus(window, c.process.empty() ? 0 : 500,
             {{1, 0, "systemd"}, {300, 1, "xterm"}, {400, 300, "bash"}, {500, 400, c.process}});
    EXPECT_EQ(DetectPasteShortcut(PasteKind::Text), c.want);
    EXPECT_EQ(DetectPasteShortcut(PasteKind::Image), c.want);
  }
}

TEST_F(PasteShortcutTest, NoFocusedWindowGivesCtrlV) {
  SetFocus("4242", 500, {{500, 1, "kitty"}});
  std::remove(tools_.File("focus").c_str());
  EXPECT_EQ(DetectPasteShortcut(PasteKind::Text), "ctrl+v");
  tools_.WriteFile("focus", "\n");
  EXPECT_EQ(DetectPasteShortcut(PasteKind::Text), "ctrl+v");
  // A pid that ps does not know, on a window the X server does not know.
  SetFocus("4242", 777, {{500, 1, "kitty"}});
  EXPECT_EQ(DetectPasteShortcut(PasteKind::Text), "ctrl+v");
}

TEST(ProcessInShiftVSetTest, MatchesTerminalNamesAsWholeNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"kitty", true},
      {"  Kitty\n", true},
      {"st", true},
      {"urxvt", true},
      {"wezterm-gui", true},
      {"xterm-256color", true},
      {"gnome-terminal-", true},  // 15 bytes: the kernel's truncation of gnome-terminal-server
      {"gnome-terminal-server", true},
      {"org.wezfurlong.wezterm", true},
      {"com.gexperts.Tilix", true},
      {"foot", true},
      {"bash", false},
      {"firefox", false},
      {"nvim", false},
      {"tmux: server", false},
      {"systemd", false},
      {"ssh-agent", false},
      {"startplasma-x11", false},
      {"kitty2", false},
      {"st-", false},  // members below four characters match only exactly
      {"gnome-termina", false},
      {"org.example.editor", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(processInShiftVSet(name), want) << '"' << name << '"';
  }
}

// Collects the lines of the process-wide logger for the life of the object.
class CapturedDefaultLog {
 public:
  CapturedDefaultLog() : old_(base::Logger::Default()) {
    base::Logger::SetDefault(std::make_shared<base::Logger>(
        base::Level::Debug, [this](std::string_view line) { lines_ += line; }));
  }
  ~CapturedDefaultLog() { base::Logger::SetDefault(old_); }
  const std::string& Lines() const { return lines_; }

 private:
  std::shared_ptr<base::Logger> old_;
  std::string lines_;
};

TEST_F(PasteShortcutTest, AutoPasteSendsTheChosenKeyAndLogsIt) {
  SetFocus("4242", 500, {{1, 0, "systemd"}, {500, 1, "kitty"}});
  CapturedDefaultLog log;
  EXPECT_THAT(AutoPaste("12345678", PasteKind::Image), IsOk());
  EXPECT_EQ(tools_.ReadFile("keys"), "ctrl+shift+v\n");
  EXPECT_THAT(log.Lines(), HasSubstr("level=DEBUG msg=\"AutoPaste: selected shortcut\" "
                                     "shortcut=ctrl+shift+v target_window_id=12345678 "
                                     "is_image=true"));
}

TEST(AutoPasteTest, WithoutXdotoolFailsWithCtrlVAndTheRedactedTarget) {
  vellumix::testing::TempDir empty;
  ScopedEnv path("PATH", empty.Path());
  EXPECT_THAT(AutoPaste("", PasteKind::Text),
              ErrorMessage("autopaste: exec: \"xdotool\": executable file not found in $PATH "
                           "(shortcut=ctrl+v, target=\"<empty>\", is_image=false)"));
  EXPECT_THAT(AutoPaste("123456789", PasteKind::Image),
              ErrorMessage("autopaste: exec: \"xdotool\": executable file not found in $PATH "
                           "(shortcut=ctrl+v, target=\"123456…\", is_image=true)"));
}

TEST(AutoPasteTest, AHungXdotoolCannotHangThePaste) {
  FakeTools tools;
  tools.Write("xdotool", "exec sleep 30");
  ScopedEnv path("PATH", tools.PathFirst());
  EXPECT_THAT(AutoPaste("42", PasteKind::Text),
              ErrorMessage("autopaste: timed out after 2s (shortcut=ctrl+v, target=\"42\", "
                           "is_image=false)"));
}

}  // namespace
}  // namespace vellumix::ui
