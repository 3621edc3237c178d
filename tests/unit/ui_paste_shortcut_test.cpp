// The paste key choice from what the desktop knows of the focused window (a fake desktop says
// what no real window can be made to: any process name, a window without _NET_WM_PID); AutoPaste's
// key stroke, log line and errors.

#include "ui/paste/paste_shortcut.h"

#include <gmock/gmock.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/logger.h"
#include "support/fake_desktop.h"
#include "support/matchers.h"
#include "support/scoped_desktop.h"

namespace vellumix::ui {
namespace {

using ::testing::HasSubstr;
using ::vellumix::testing::ErrorMessage;
using ::vellumix::testing::FakeDesktop;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::ScopedDesktop;

class PasteShortcutTest : public ::testing::Test {
 protected:
  // The focused window 4242 and what is known of its client.
  void SetFocus(const std::string& process, const std::string& instance = "",
                const std::string& cls = "") {
    desktop_->SetFocused(4242);
    desktop_->SetFacts(4242, {process.empty() ? 0u : 500u, process, instance, cls});
  }

  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  ScopedDesktop scoped_{desktop_};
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
      // Who started a program does not matter: a GUI program started from a shell is one.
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
    SetFocus(c.process, c.wmClass ? c.wmClass->first : "", c.wmClass ? c.wmClass->second : "");
    EXPECT_EQ(DetectPasteShortcut(PasteKind::Text), c.want);
    EXPECT_EQ(DetectPasteShortcut(PasteKind::Image), c.want);
  }
}

TEST_F(PasteShortcutTest, NoFocusedWindowGivesCtrlV) {
  desktop_->SetFacts(4242, {500, "kitty", "", ""});
  desktop_->SetFocused(std::nullopt);
  EXPECT_EQ(DetectPasteShortcut(PasteKind::Text), "ctrl+v");
  // A focused window the desktop knows nothing of.
  desktop_->SetFocused(777);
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
    SetFocus(c.process);
    const std::size_t before = desktop_->Keys().size();
    std::vector<std::string> primary;
    CapturedDefaultLog log;
    EXPECT_THAT(AutoPaste("12345678", PasteKind::Text, "pasted text",
                          [&](std::string_view text) {
                            EXPECT_EQ(desktop_->Keys().size(), before) << "owned after the key";
                            primary.emplace_back(text);
                            return base::Ok();
                          }),
                IsOk());
    const std::vector<std::string> keys = desktop_->Keys();
    ASSERT_EQ(keys.size(), before + 1) << "one key stroke per paste";
    EXPECT_EQ(keys.back(), c.key);
    EXPECT_EQ(primary, c.primary);
    EXPECT_THAT(log.Lines(), HasSubstr("level=DEBUG msg=\"AutoPaste: selected shortcut\" "
                                       "shortcut=" +
                                       c.key + " target_window_id=12345678 is_image=false"));
  }
}

// No key reaches a terminal when its primary selection cannot be given the clip (it would paste
// whatever was selected before), nor for an image, which a terminal cannot take.
TEST_F(PasteShortcutTest, ATerminalGetsNoKeyWithoutTheClipInThePrimarySelection) {
  SetFocus("xterm");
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
  EXPECT_THAT(desktop_->Keys(), ::testing::IsEmpty());
}

TEST_F(PasteShortcutTest, AFailedKeyStrokeNamesTheKeyAndTheRedactedTarget) {
  desktop_->FailKeys(base::Error("exec: \"xdotool\": executable file not found in $PATH"));
  EXPECT_THAT(AutoPaste("", PasteKind::Text, "x", nullptr),
              ErrorMessage("autopaste: exec: \"xdotool\": executable file not found in $PATH "
                           "(shortcut=ctrl+v, target=\"<empty>\", is_image=false)"));
  EXPECT_THAT(AutoPaste("123456789", PasteKind::Image, "", nullptr),
              ErrorMessage("autopaste: exec: \"xdotool\": executable file not found in $PATH "
                           "(shortcut=ctrl+v, target=\"123456…\", is_image=true)"));
}

}  // namespace
}  // namespace vellumix::ui
