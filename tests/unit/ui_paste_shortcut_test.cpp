// The paste key choice over fake `xdotool` and `ps` that describe a process tree, and AutoPaste's
// key stroke, log line and errors.

#include "ui/paste_shortcut.h"

#include <gmock/gmock.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "unit/clipboard_test_support.h"

namespace vellumix::ui {
namespace {

using ::testing::HasSubstr;
using ::vellumix::testing::ErrorMessage;
using ::vellumix::testing::FakeTools;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::ScopedEnv;

// A process: pid, parent pid, command name as ps prints it.
struct Proc {
  long pid;
  long ppid;
  std::string name;
};

// Fake xdotool: "getwindowfocus getwindowpid" prints the file `focus` (fails without it);
// "key K" appends K to the file `keys`.
constexpr const char* kFakeXdotool = R"(
case "$1" in
  getwindowfocus) [ -f "$DIR/focus" ] || exit 1; cat "$DIR/focus" ;;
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

  // Describes the process table and which process owns the focused window.
  void SetTree(const std::vector<Proc>& procs, long focused) {
    std::string table;
    for (const Proc& p : procs)
      table += std::to_string(p.pid) + "|" + std::to_string(p.ppid) + "|" + p.name + "\n";
    tools_.WriteFile("procs", table);
    tools_.WriteFile("focus", std::to_string(focused) + "\n");
  }

  FakeTools tools_;
  ScopedEnv path_;
};

struct TreeCase {
  std::string label;
  std::vector<Proc> procs;
  long focused;
  std::string want;
};

TEST_F(PasteShortcutTest, ChoosesTheKeyFromTheProcessTree) {
  const std::vector<TreeCase> cases = {
      {"kitty", {{1, 0, "systemd"}, {500, 1, "kitty"}}, 500, "ctrl+shift+v"},
      {"firefox started from a terminal",
       {{1, 0, "systemd"}, {400, 1, "kitty"}, {410, 400, "bash"}, {420, 410, "firefox"}},
       420,
       "ctrl+v"},
      {"firefox-esr", {{1, 0, "systemd"}, {430, 1, "firefox-esr"}}, 430, "ctrl+v"},
      {"browser name in upper case", {{1, 0, "systemd"}, {440, 1, "Chromium"}}, 440, "ctrl+v"},
      {"editor started from bash",
       {{1, 0, "systemd"}, {300, 1, "xterm"}, {310, 300, "bash"}, {320, 310, "gvim"}},
       320,
       "ctrl+shift+v"},
      {"gedit under gnome-shell under systemd under ssh-agent",
       {{1, 0, "systemd"},
        {900, 1, "ssh-agent"},
        {910, 900, "systemd"},
        {920, 910, "gnome-shell"},
        {930, 920, "gedit"}},
       930,
       "ctrl+v"},
      {"office program under startplasma-x11",
       {{1, 0, "systemd"}, {800, 1, "startplasma-x11"}, {810, 800, "soffice.bin"}},
       810,
       "ctrl+v"},
      {"catfish and steam",
       {{1, 0, "systemd"}, {700, 1, "steam"}, {710, 700, "catfish"}},
       710,
       "ctrl+v"},
      {"wezterm-gui", {{1, 0, "systemd"}, {600, 1, "wezterm-gui"}}, 600, "ctrl+shift+v"},
      {"program under the truncated gnome-terminal-",
       {{1, 0, "systemd"}, {200, 1, "gnome-terminal-"}, {210, 200, "python3"}},
       210,
       "ctrl+shift+v"},
      {"pager under tmux: server",
       {{1, 0, "systemd"}, {100, 1, "tmux: server"}, {110, 100, "less"}},
       110,
       "ctrl+shift+v"},
      {"a process that is its own parent", {{50, 50, "weird"}}, 50, "ctrl+v"},
      {"focused process unknown to ps", {{1, 0, "systemd"}}, 4242, "ctrl+v"},
      {"ancestor named like a member at pid 1",
       {{1, 0, "bash"}, {60, 1, "app"}},
       60,
       "ctrl+shift+v"},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetTree(c.procs, c.focused);
    EXPECT_EQ(DetectPasteShortcut(PasteKind::Text), c.want);
    EXPECT_EQ(DetectPasteShortcut(PasteKind::Image), c.want);
  }
}

TEST_F(PasteShortcutTest, ExaminesAtMostTenAncestors) {
  // A chain p0 <- p1 <- ... <- p12 below a bash at the top: the bash is `depth` generations up.
  for (int depth : {10, 11}) {
    SCOPED_TRACE(depth);
    std::vector<Proc> procs{{2, 1, "bash"}, {1, 0, "init"}};
    long parent = 2;
    for (int i = depth - 1; i >= 0; --i) {
      long pid = 100 + i;
      procs.push_back({pid, parent, "app" + std::to_string(i)});
      parent = pid;
    }
    SetTree(procs, 100);
    EXPECT_EQ(DetectPasteShortcut(PasteKind::Text), depth <= 10 ? "ctrl+shift+v" : "ctrl+v");
  }
}

TEST_F(PasteShortcutTest, NoFocusedProcessGivesCtrlV) {
  SetTree({{1, 0, "systemd"}}, 1);
  std::remove(tools_.File("focus").c_str());
  EXPECT_EQ(DetectPasteShortcut(PasteKind::Text), "ctrl+v");
  tools_.WriteFile("focus", "not-a-number\n");
  EXPECT_EQ(DetectPasteShortcut(PasteKind::Text), "ctrl+v");
}

TEST(ProcessInShiftVSetTest, MatchesWholeNamesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"kitty", true},
      {"  Kitty\n", true},
      {"st", true},
      {"bash", true},
      {"wezterm-gui", true},
      {"tmux: server", true},
      {"gnome-terminal-", true},  // 15 bytes: the kernel's truncation of gnome-terminal-server
      {"gnome-terminal-server", true},
      {"firefox-esr", true},
      {"nvim", true},
      {"systemd", false},
      {"ssh-agent", false},
      {"startplasma-x11", false},
      {"steam", false},
      {"catfish", false},
      {"bashful", false},
      {"kitty2", false},
      {"st-", false},  // members below four characters match only exactly
      {"gnome-terminal", true},
      {"gnome-termina", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(processInShiftVSet(name), want) << '"' << name << '"';
  }
}

TEST(IsBrowserProcessNameTest, KeepsTheSubstringTest) {
  EXPECT_TRUE(isBrowserProcessName("Chromium"));
  EXPECT_TRUE(isBrowserProcessName("google-chrome-stable"));
  EXPECT_TRUE(isBrowserProcessName(" firefox-esr "));
  EXPECT_TRUE(isBrowserProcessName("microsoft-edge"));
  EXPECT_FALSE(isBrowserProcessName("kitty"));
  EXPECT_FALSE(isBrowserProcessName(""));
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
  SetTree({{1, 0, "systemd"}, {500, 1, "kitty"}}, 500);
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
