// Key strokes, activation and focus in-process, on a private X server with openbox and real
// programs: key combinations into a window that records them (tests/x11_owner), pastes into a
// GTK Entry, a Tk text and xterm, modifiers the user holds down, a keysym the keyboard lacks;
// activation of a window behind another, of a window that is gone, under a window manager that
// does not answer and without a window manager; the focused window's process and its name.

#include "platform/x11/input.h"

#include <signal.h>
#include <xcb/xcb.h>

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "base/process.h"
#include "platform/x11/connect_lock.h"
#include "platform/x11/window.h"
#include "platform/x11/window_queries.h"
#include "support/matchers.h"
#include "support/owner_process.h"
#include "support/paste_targets.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xvfb.h"

namespace vellumix::x11 {
namespace {

using ::vellumix::testing::ErrorIs;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::OwnerProcess;
using ::vellumix::testing::ScopedEnv;
using ::vellumix::testing::TempDir;
using ::vellumix::testing::WaitUntil;
using ::vellumix::testing::XvfbServer;
using Modifier = KeyCombination::Modifier;

constexpr std::chrono::seconds kActivationLimit{10};

using Keymap = std::array<std::uint8_t, 32>;

// The value of a call that must succeed (a failure is reported), to compare with EXPECT_EQ.
template <class T>
std::optional<T> ok(base::Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().Message();
    return std::nullopt;
  }
  return std::move(*r);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs a tool to its end (xclip, xdotool) and tells whether it succeeded.
bool run(const std::string& program, const std::vector<std::string>& args,
         std::optional<std::string> input = std::nullopt) {
  base::RunOptions options;
  options.stdinData = std::move(input);
  options.timeout = std::chrono::seconds(10);
  auto r = base::Run(program, args, options);
  return r && r->Success();
}

std::string selectionText(const std::string& selection) {
  base::RunOptions options;
  options.timeout = std::chrono::seconds(10);
  auto r = base::Run("xclip", {"-o", "-selection", selection}, options);
  return r && r->Success() ? r->out : "";
}

// Puts `text` in the selection with xclip and waits until xclip serves it (it does so from a
// child of its own, a moment after the command returned).
::testing::AssertionResult setSelection(const std::string& selection, const std::string& text) {
  if (!run("xclip", {"-i", "-selection", selection}, text)) {
    return ::testing::AssertionFailure() << "xclip -i failed";
  }
  return WaitUntil([&] { return selectionText(selection) == text; });
}

// Waits for a line of a child's output that `match` accepts; the lines before it are skipped.
std::optional<std::string> lineWhere(OwnerProcess& p,
                                     const std::function<bool(const std::string&)>& match) {
  while (auto line = p.Line()) {
    if (match(*line)) return line;
  }
  return std::nullopt;
}

class InputTest : public ::testing::Test {
 protected:
  explicit InputTest(bool windowManager = true)
      : x_(XvfbServer::Options{.windowManager = windowManager}) {}

  void SetUp() override {
    ASSERT_TRUE(x_.Ok()) << x_.Problem();
    ASSERT_EQ(x_.WindowManagerProblem(), "");
    display_.emplace("DISPLAY", x_.Display());
    wayland_.emplace("WAYLAND_DISPLAY", "");
  }

  // A vx_test_owner window that records the keys it gets in `keys`; its id. openbox focuses it.
  WindowID RecordingWindow(const std::string& keys = "") {
    procs_.push_back(std::make_unique<OwnerProcess>(
        VX_TEST_OWNER, std::vector<std::string>{"window", "vx-keys", "VxKeys",
                                                keys.empty() ? dir_.File("ignored") : keys}));
    auto line = procs_.back()->Line();
    EXPECT_TRUE(line && line->starts_with("window ")) << "vx_test_owner window did not start";
    EXPECT_TRUE(procs_.back()->Ready());
    return line ? static_cast<WindowID>(std::stoul(line->substr(7))) : 0;
  }

  // A real program (GTK or Tk) from paste_targets.h; waits until its text field has the focus.
  OwnerProcess& PasteTarget(const char* interpreter, const char* script, const std::string& name) {
    const std::string file = dir_.File(name);
    std::ofstream(file) << script;
    procs_.push_back(std::make_unique<OwnerProcess>(interpreter, std::vector<std::string>{file}));
    EXPECT_TRUE(procs_.back()->Ok());
    EXPECT_TRUE(lineWhere(*procs_.back(), [](const std::string& l) { return l == "focused"; }))
        << name << " never had the focus";
    return *procs_.back();
  }

  static bool Focused(WindowID window) {
    auto focus = FocusedWindow();
    return focus && *focus == window;
  }

  // Which keys the server holds down now (QueryKeymap), on a connection of the test's own.
  Keymap PressedKeys() const {
    Keymap out{};
    xcb_connection_t* conn = nullptr;
    {
      std::lock_guard<std::mutex> g(ConnectMutex());
      conn = xcb_connect(x_.Display().c_str(), nullptr);
    }
    if (xcb_query_keymap_reply_t* r =
            xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr)) {
      std::copy(std::begin(r->keys), std::end(r->keys), out.begin());
      std::free(r);
    }
    xcb_disconnect(conn);
    return out;
  }

  TempDir dir_;
  XvfbServer x_;
  std::optional<ScopedEnv> display_;
  std::optional<ScopedEnv> wayland_;
  std::vector<std::unique_ptr<OwnerProcess>> procs_;
};

class InputWithoutWindowManagerTest : public InputTest {
 protected:
  InputWithoutWindowManagerTest() : InputTest(false) {}
};

TEST(ParseKeyCombinationTest, ReadsTheSyntaxAndRefusesAnythingElse) {
  struct Case {
    std::string text;
    std::optional<KeyCombination> want;  // nullopt: ErrBadKeyCombination
  };
  const std::vector<Case> cases = {
      {"ctrl+v", KeyCombination{{Modifier::Ctrl}, 'v'}},
      {"shift+Insert", KeyCombination{{Modifier::Shift}, 0xff63}},
      {"ctrl+shift+v", KeyCombination{{Modifier::Ctrl, Modifier::Shift}, 'v'}},
      {"super+alt+V", KeyCombination{{Modifier::Super, Modifier::Alt}, 'V'}},
      {"Return", KeyCombination{{}, 0xff0d}},
      {"ctrl+plus", KeyCombination{{Modifier::Ctrl}, '+'}},
      {"U20AC", KeyCombination{{}, 0x10020ac}},
      {"U00e9", KeyCombination{{}, 0xe9}},
      {"0xff63", KeyCombination{{}, 0xff63}},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"ctrl+", std::nullopt},
      {"+v", std::nullopt},
      {"ctrl", std::nullopt},
      {"Ctrl+v", std::nullopt},
      {"hyper+v", std::nullopt},
      {"ctrl+ctrl+v", std::nullopt},
      {"ctrl+v+x", std::nullopt},
      {"ctrl+insert", std::nullopt},
      {"ctrl+NoSuchKey", std::nullopt},
      {"ctrl+é", std::nullopt},
      {"U110000", std::nullopt},
      {"0x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseKeyCombination(c.text);
    if (c.want) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_THAT(got, ErrorIs(ErrBadKeyCombination));
    }
  }
}

TEST_F(InputTest, SendsEachCombinationAsTheWindowSeesItAndLeavesNoKeyDown) {
  const std::string keys = dir_.File("keys");
  const WindowID window = RecordingWindow(keys);
  ASSERT_TRUE(WaitUntil([&] { return Focused(window); }));
  struct Case {
    std::string combination;
    std::string recorded;  // as vx_test_owner writes it
  };
  const std::vector<Case> cases = {
      {"ctrl+v", "ctrl+v"},
      {"ctrl+shift+v", "ctrl+shift+v"},
      {"shift+ctrl+v", "ctrl+shift+v"},
      {"shift+Insert", "shift+" + std::to_string(0xff63)},
      {"Return", std::to_string(0xff0d)},
      {"alt+x", "alt+x"},
      {"super+a", "super+a"},
      // Keys the map gives only with shift get shift added.
      {"V", "shift+v"},
      {"ctrl+plus", "ctrl+shift+="},
      {"U0061", "a"},
  };
  const Keymap idle = PressedKeys();
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.combination);
    ASSERT_THAT(SendKeyStroke(c.combination), IsOk());
    std::vector<std::string> got;
    EXPECT_TRUE(WaitUntil([&] { return (got = lines(readFile(keys))).size() > seen; }));
    if (got.size() > seen) {
      EXPECT_EQ(got[seen], c.recorded);
    }
    seen = got.size();
    EXPECT_EQ(PressedKeys(), idle);
  }
}

TEST_F(InputTest, AModifierTheUserHoldsDoesNotJoinTheCombination) {
  const std::string keys = dir_.File("keys");
  const WindowID window = RecordingWindow(keys);
  ASSERT_TRUE(WaitUntil([&] { return Focused(window); }));
  struct Case {
    std::string held;  // in xdotool's names
    std::string combination;
    std::string recorded;
  };
  // The user still holds a modifier (say from the popup's shortcut) when the paste key goes out.
  const std::vector<Case> cases = {
      {"alt", "ctrl+v", "ctrl+v"},
      {"super", "ctrl+v", "ctrl+v"},
      {"shift", "ctrl+v", "ctrl+v"},
      {"alt", "shift+Insert", "shift+" + std::to_string(0xff63)},
      // Held and part of the combination: used as it is, and still held afterwards.
      {"ctrl", "ctrl+v", "ctrl+v"},
      {"shift", "shift+Insert", "shift+" + std::to_string(0xff63)},
  };
  const Keymap idle = PressedKeys();
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held + " held, " + c.combination);
    ASSERT_TRUE(run("xdotool", {"keydown", c.held}));
    const Keymap holding = PressedKeys();
    EXPECT_NE(holding, idle);

    ASSERT_THAT(SendKeyStroke(c.combination), IsOk());
    std::vector<std::string> got;
    EXPECT_TRUE(WaitUntil([&] { return (got = lines(readFile(keys))).size() > seen; }));
    if (got.size() > seen) {
      EXPECT_EQ(got[seen], c.recorded);
    }
    seen = got.size();
    // The held key is down again, as the user holds it; nothing else is.
    EXPECT_EQ(PressedKeys(), holding);

    ASSERT_TRUE(run("xdotool", {"keyup", c.held}));
    EXPECT_EQ(PressedKeys(), idle);
  }
}

TEST_F(InputTest, AKeysymTheKeyboardLacksIsNoKeycodeAndSendsNothing) {
  const std::string keys = dir_.File("keys");
  const WindowID window = RecordingWindow(keys);
  ASSERT_TRUE(WaitUntil([&] { return Focused(window); }));
  // A snowman is on no key of the default map.
  EXPECT_THAT(SendKeyStroke("ctrl+U2603"), ErrorIs(ErrNoKeycode));
  // A key sent afterwards is the first the window records.
  ASSERT_THAT(SendKeyStroke("x"), IsOk());
  EXPECT_TRUE(WaitUntil([&] { return !readFile(keys).empty(); }));
  EXPECT_EQ(lines(readFile(keys)), std::vector<std::string>{"x"});
}

TEST_F(InputTest, CallersOnManyThreadsEachGetTheirWholeStroke) {
  const std::string keys = dir_.File("keys");
  const WindowID window = RecordingWindow(keys);
  ASSERT_TRUE(WaitUntil([&] { return Focused(window); }));
  // Each thread sends its own combination; a stroke torn apart by another thread's would show
  // as a letter without its modifier or with someone else's.
  const std::vector<std::pair<std::string, std::string>> strokes = {
      {"ctrl+a", "ctrl+a"}, {"shift+b", "shift+b"}, {"alt+c", "alt+c"}, {"d", "d"}};
  constexpr int kEach = 20;
  {
    std::vector<std::jthread> threads;
    for (const auto& [combination, recorded] : strokes) {
      threads.emplace_back([&combination] {
        for (int i = 0; i < kEach; ++i) EXPECT_THAT(SendKeyStroke(combination), IsOk());
      });
    }
    // Meanwhile other callers ask about the focus and activate the window that has it.
    threads.emplace_back([window] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(ok(FocusedWindow()), window);
        EXPECT_THAT(ActivateWindow(window, kActivationLimit), IsOk());
      }
    });
  }
  std::map<std::string, int> want;
  for (const auto& [combination, recorded] : strokes) want[recorded] = kEach;
  std::map<std::string, int> got;
  EXPECT_TRUE(WaitUntil([&] {
    got.clear();
    for (const std::string& line : lines(readFile(keys))) ++got[line];
    return got == want;
  }));
  EXPECT_EQ(got, want);
}

TEST_F(InputTest, CtrlVPastesTheClipboardIntoAGtkEntryAndATkText) {
  struct Case {
    std::string label;
    const char* interpreter;
    const char* script;
  };
  const std::vector<Case> cases = {
      {"GTK Entry", vellumix::testing::kPythonForGtk, vellumix::testing::kGtkEntryScript},
      {"Tk text", vellumix::testing::kWish, vellumix::testing::kTkTextScript},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = "pasted into the " + c.label;
    ASSERT_TRUE(setSelection("clipboard", text));
    OwnerProcess& target = PasteTarget(c.interpreter, c.script, c.label);
    ASSERT_THAT(SendKeyStroke("ctrl+v"), IsOk());
    EXPECT_TRUE(lineWhere(target, [&](const std::string& l) { return l == "text " + text; }))
        << c.label << " never showed the clipboard's text";
  }
}

TEST_F(InputTest, ShiftInsertPastesThePrimarySelectionIntoXterm) {
  const std::string typed = dir_.File("typed");
  procs_.push_back(std::make_unique<OwnerProcess>(
      "/usr/bin/xterm",
      // Without line editing, cat gets the pasted text as it arrives: the test sees the paste
      // and the Return apart.
      std::vector<std::string>{"-e", "sh", "-c", "stty -icanon; cat > '" + typed + "'"}));
  ASSERT_TRUE(procs_.back()->Ok());
  const int xterm = procs_.back()->Pid();
  // The file exists once the shell runs; the window is xterm's once the focus is on it.
  ASSERT_TRUE(WaitUntil([&] { return std::ifstream(typed).good(); }));
  std::optional<WindowID> window;
  ASSERT_TRUE(WaitUntil([&] {
    auto focus = FocusedWindow();
    auto pid = focus ? WindowPID(*focus) : base::Result<std::uint32_t>(ErrNoFocus);
    if (pid && *pid == static_cast<std::uint32_t>(xterm)) window = *focus;
    return window.has_value();
  }));
  EXPECT_EQ(ok(ProcessName(static_cast<std::uint32_t>(xterm))), "xterm");

  const std::string text = "from the primary selection";
  ASSERT_TRUE(setSelection("primary", text));
  ASSERT_THAT(SendKeyStroke("shift+Insert"), IsOk());
  EXPECT_TRUE(WaitUntil([&] { return readFile(typed) == text; }, std::chrono::seconds(10),
                        [&] { return readFile(typed); }));
  ASSERT_THAT(SendKeyStroke("Return"), IsOk());
  EXPECT_TRUE(WaitUntil([&] { return readFile(typed) == text + "\n"; }, std::chrono::seconds(10),
                        [&] { return readFile(typed); }));
}

TEST_F(InputTest, FocusedWindowAndItsProcess) {
  const WindowID window = RecordingWindow();
  ASSERT_TRUE(WaitUntil([&] { return Focused(window); }));
  // _NET_WM_PID names the process.
  auto pid = WindowPID(window);
  ASSERT_THAT(pid, IsOk());
  EXPECT_EQ(*pid, static_cast<std::uint32_t>(procs_.back()->Pid()));
  EXPECT_EQ(ok(ProcessName(*pid)), "vx_test_owner");

  // Tk writes no _NET_WM_PID and gives the focus to a window inside its toplevel: the focused
  // window is the toplevel with WM_CLASS, and the X-Resource extension names the process.
  OwnerProcess& wish =
      PasteTarget(vellumix::testing::kWish, vellumix::testing::kTkTextScript, "tk");
  auto focus = FocusedWindow();
  ASSERT_THAT(focus, IsOk());
  auto cls = GetWindowClass(*focus);
  ASSERT_THAT(cls, IsOk());
  EXPECT_EQ(cls->className, "Tk");
  EXPECT_EQ(ok(WindowPID(*focus)), static_cast<std::uint32_t>(wish.Pid()));

  EXPECT_THAT(WindowPID(0x7fffffff), ErrorIs(ErrNoSuchWindow));
  EXPECT_FALSE(ProcessName(0).has_value());
}

TEST_F(InputTest, ActivatesTheWindowBehindAndBackAgain) {
  const WindowID behind = RecordingWindow();
  ASSERT_TRUE(WaitUntil([&] { return Focused(behind); }));
  const WindowID front = RecordingWindow();
  ASSERT_TRUE(WaitUntil([&] { return Focused(front); }));

  ASSERT_THAT(ActivateWindow(behind, kActivationLimit), IsOk());
  EXPECT_EQ(ok(ActiveWindow()), behind);
  EXPECT_TRUE(Focused(behind));

  ASSERT_THAT(ActivateWindow(front, kActivationLimit), IsOk());
  EXPECT_EQ(ok(ActiveWindow()), front);
  // The active window already: nothing to wait for.
  EXPECT_THAT(ActivateWindow(front, kActivationLimit), IsOk());
}

TEST_F(InputTest, AWindowThatIsGoneIsNoSuchWindowAtOnce) {
  const WindowID gone = RecordingWindow();
  // Seen focused first, as a paste remembers its target. (This also opens the connection the
  // activation uses while the window exists: a client connecting after the window's client went
  // may be given the same range of resource ids and make a window of that very id.)
  ASSERT_TRUE(WaitUntil([&] { return Focused(gone); }));
  procs_.back()->Stop();
  ASSERT_TRUE(WaitUntil([&] { return !GetWindowClass(gone).has_value(); }));
  // With a limit this long, a wait for the window manager would end in a timeout instead.
  EXPECT_THAT(ActivateWindow(gone, std::chrono::minutes(5)), ErrorIs(ErrNoSuchWindow));
}

TEST_F(InputTest, AWindowManagerThatDoesNotAnswerIsATimeout) {
  const WindowID behind = RecordingWindow();
  ASSERT_TRUE(WaitUntil([&] { return Focused(behind); }));
  const WindowID front = RecordingWindow();
  ASSERT_TRUE(WaitUntil([&] { return Focused(front); }));

  ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == front; }));

  ASSERT_EQ(::kill(x_.WindowManagerPid(), SIGSTOP), 0);
  auto got = ActivateWindow(behind, std::chrono::milliseconds(300));
  ::kill(x_.WindowManagerPid(), SIGCONT);
  EXPECT_THAT(got, ErrorIs(ErrActivationTimeout));
  // Once it answers again, so does the activation.
  EXPECT_THAT(ActivateWindow(behind, kActivationLimit), IsOk());
}

TEST_F(InputWithoutWindowManagerTest, FocusesTheWindowItselfAndTypesIntoIt) {
  EXPECT_THAT(FocusedWindow(), ErrorIs(ErrNoFocus));  // the server starts with PointerRoot
  const std::string keys = dir_.File("keys");
  const WindowID window = RecordingWindow(keys);
  ASSERT_THAT(ActivateWindow(window, kActivationLimit), IsOk());
  EXPECT_TRUE(Focused(window));
  ASSERT_THAT(SendKeyStroke("ctrl+v"), IsOk());
  EXPECT_TRUE(WaitUntil([&] { return !readFile(keys).empty(); }));
  EXPECT_EQ(lines(readFile(keys)), std::vector<std::string>{"ctrl+v"});
}

TEST(InputNoXTestTest, AServerWithoutXTestIsNoXTest) {
  XvfbServer x(XvfbServer::Options{.disabledExtensions = {"XTEST"}});
  ASSERT_TRUE(x.Ok()) << x.Problem();
  ScopedEnv display("DISPLAY", x.Display());
  EXPECT_THAT(SendKeyStroke("ctrl+v"), ErrorIs(ErrNoXTest));
}

TEST(InputNoDisplayTest, EveryCallSaysNoDisplay) {
  ScopedEnv display("DISPLAY", "");
  EXPECT_THAT(SendKeyStroke("ctrl+v"), ErrorIs(ErrNoDisplay));
  EXPECT_THAT(ActivateWindow(1, kActivationLimit), ErrorIs(ErrNoDisplay));
  EXPECT_THAT(FocusedWindow(), ErrorIs(ErrNoDisplay));
  EXPECT_THAT(WindowPID(1), ErrorIs(ErrNoDisplay));
}

}  // namespace
}  // namespace vellumix::x11
