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
      {"kitty", "kitty", std::nullopt, "shift+Insert"},
      {"Debian's st", "stterm", std::nullopt, "shift+Insert"},
      {"lxterminal", "lxterminal", std::nullopt, "shift+Insert"},
      {"xfce4-terminal", "xfce4-terminal", std::nullopt, "shift+Insert"},
      {"xterm", "xterm", std::nullopt, "shift+Insert"},
      {"urxvt", "urxvt", std::nullopt, "shift+Insert"},
      {"wezterm-gui", "wezterm-gui", std::nullopt, "shift+Insert"},
      {"the kernel's truncated gnome-terminal-", "gnome-terminal-", std::nullopt, "shift+Insert"},
      {"firefox", "firefox", std::nullopt, "ctrl+v"},
      {"a browser name in upper case", "Chromium", std::nullopt, "ctrl+v"},
      // The parent is a shell (below); who started a program no longer matters.
      {"a Tk entry started from bash", "wish", std::nullopt, "ctrl+v"},
      {"gvim started from a terminal's shell", "gvim", std::nullopt, "ctrl+v"},
      {"an office program", "soffice.bin", std::nullopt, "ctrl+v"},
      {"no _NET_WM_PID, WM_CLASS XTerm", "", std::pair{"xterm", "XTerm"}, "shift+Insert"},
      {"a terminal run by an interpreter", "python3", std::pair{"kitty", "kitty"}, "shift+Insert"},
      {"a reverse-domain class", "", std::pair{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"},
       "shift+Insert"},
      {"st's class", "", std::pair{"st-256color", "St"}, "shift+Insert"},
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
      {"stterm", true},
      {"st-256color", true},
      {"Lxterminal", true},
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

// A terminal gets shift+Insert, and the clip is put in the primary selection before the key is
// sent (the terminal pastes from there); any other window gets ctrl+v and the primary selection
// is left alone.
TEST_F(PasteShortcutTest, AutoPasteSendsTheChosenKeyAndLogsIt) {
  struct Case {
    std::string process;
    std::string key;
    std::vector<std::string> primary;  // what the primary selection was given
  };
  const Case cases[] = {
      {"kitty", "shift+Insert", {"pasted text"}},
      {"xterm", "shift+Insert", {"pasted text"}},
      {"stterm", "shift+Insert", {"pasted text"}},
      {"mousepad", "ctrl+v", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.process);
    SetFocus("4242", 500, {{1, 0, "systemd"}, {500, 1, c.process}});
    std::remove(tools_.File("keys").c_str());
    std::vector<std::string> primary;
    CapturedDefaultLog log;
    EXPECT_THAT(AutoPaste("12345678", PasteKind::Text, "pasted text",
                          [&](std::string_view text) {
                            EXPECT_EQ(tools_.ReadFile("keys"), "") << "owned after the key";
                            primary.emplace_back(text);
                            return base::Ok();
                          }),
                IsOk());
    EXPECT_EQ(tools_.ReadFile("keys"), c.key + "\n");
    EXPECT_EQ(primary, c.primary);
    EXPECT_THAT(log.Lines(), HasSubstr("level=DEBUG msg=\"AutoPaste: selected shortcut\" "
                                       "shortcut=" +
                                       c.key + " target_window_id=12345678 is_image=false"));
  }
}

// No key reaches a terminal when its primary selection cannot be given the clip (it would paste
// whatever was selected before), nor for an image, which a terminal cannot take.
TEST_F(PasteShortcutTest, ATerminalGetsNoKeyWithoutTheClipInThePrimarySelection) {
  SetFocus("4242", 500, {{1, 0, "systemd"}, {500, 1, "xterm"}});
  std::remove(tools_.File("keys").c_str());
  EXPECT_THAT(AutoPaste("42", PasteKind::Text, "x",
                        [](std::string_view) { return base::Error("xclip: exit status 1"); }),
              ErrorMessage("autopaste: primary selection: xclip: exit status 1 "
                           "(shortcut=shift+Insert, target=\"42\", is_image=false)"));
  bool asked = false;
  EXPECT_THAT(AutoPaste("42", PasteKind::Image, "",
                        [&](std::string_view) {
                          asked = true;
                          return base::Ok();
                        }),
              ErrorMessage("autopaste: a terminal cannot take an image; it is on the clipboard"));
  EXPECT_FALSE(asked);
  EXPECT_EQ(tools_.ReadFile("keys"), "");
}

TEST(AutoPasteTest, WithoutXdotoolFailsWithCtrlVAndTheRedactedTarget) {
  vellumix::testing::TempDir empty;
  ScopedEnv path("PATH", empty.Path());
  EXPECT_THAT(AutoPaste("", PasteKind::Text, "x", nullptr),
              ErrorMessage("autopaste: exec: \"xdotool\": executable file not found in $PATH "
                           "(shortcut=ctrl+v, target=\"<empty>\", is_image=false)"));
  EXPECT_THAT(AutoPaste("123456789", PasteKind::Image, "", nullptr),
              ErrorMessage("autopaste: exec: \"xdotool\": executable file not found in $PATH "
                           "(shortcut=ctrl+v, target=\"123456…\", is_image=true)"));
}

TEST(AutoPasteTest, AHungXdotoolCannotHangThePaste) {
  FakeTools tools;
  tools.Write("xdotool", "exec sleep 30");
  ScopedEnv path("PATH", tools.PathFirst());
  EXPECT_THAT(AutoPaste("42", PasteKind::Text, "x", nullptr),
              ErrorMessage("autopaste: timed out after 2s (shortcut=ctrl+v, target=\"42\", "
                           "is_image=false)"));
}

}  // namespace
}  // namespace vellumix::ui
