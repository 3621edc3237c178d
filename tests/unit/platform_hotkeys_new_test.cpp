// New: the choice between X11, Wayland and no display, and the Wayland notice.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/logger.h"
#include "platform/hotkeys/manager.h"
#include "support/matchers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellumix::hotkeys {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vellumix::testing::ErrorIs;
using vellumix::testing::IsOk;

using ::vellumix::testing::ScopedEnv;

// PATH is cut down to the temporary directory, so a lookup of notify-send finds either the fake or
// nothing. Loggers made here write into lines_, so managers that hold one must go before the
// fixture does; each test keeps its manager in a local variable.
class NewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = dir_.File("notify-args");
    env_.Set("PATH", dir_.Path());
  }

  // A notify-send on PATH that records its arguments, NUL-separated, and exits with `status`.
  void FakeNotifySend(int status) {
    // In the shell script the format reads '%s\0', which printf turns into a NUL after each
    // argument. An argument can't contain a NUL, so the line breaks in the notice text survive.
    // The redirection covers the whole loop and truncates the file, so it holds the last run only.
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                               record_ + "'\nexit " + std::to_string(status) + "\n";
    ASSERT_THAT(base::WriteFileAtomic(dir_.File("notify-send"), script, 0755), IsOk());
  }

  // An absent record gives an empty list, which is how the tests see that notify-send was not run.
  std::vector<std::string> NotifyArgs() {
    auto data = base::ReadFile(record_);
    if (!data) return {};
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each NUL ends one argument: "a\0bc\0" gives "a" from 0 to 1, then "bc" from 2 to 4, and the
    // search from 5 finds nothing and ends the loop.
    for (std::size_t at; (at = data->find('\0', start)) != std::string::npos; start = at + 1) {
      args.push_back(data->substr(start, at - start));
    }
    return args;
  }

  // The level is Debug because several expected lines are debug lines.
  std::shared_ptr<base::Logger> Logger() {
    return std::make_shared<base::Logger>(base::Level::Debug, [this](std::string_view line) {
      std::lock_guard<std::mutex> g(mu_);
      lines_.emplace_back(line);
    });
  }

  // Returns a copy made under the lock, so a test can index it while a logger may still append.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

  testing::TempDir dir_;
  ScopedEnv env_;
  std::string record_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(NewTest, WaylandWinsOverDisplayAndSendsTheNotice) {
  FakeNotifySend(0);
  env_.Set("WAYLAND_DISPLAY", "wayland-0");
  env_.Set("DISPLAY", ":0");
  // The notice names the configured shortcut.
  auto mgr = New(Logger(), "super+alt+f9");

  // The record is read without waiting, so New must have run notify-send to its end before
  // returning. There are four arguments; the last three literals join into one body, in which
  // "super+alt+f9" appears as "Super+Alt+F9".
  EXPECT_THAT(NotifyArgs(),
              ElementsAre("--icon=dialog-information", "--urgency=normal",
                          "Vellumix — Wayland Hotkey Setup Required",
                          "Global hotkeys are not available on Wayland.\n\nTo use Super+Alt+F9:\n"
                          "Open System Settings → Keyboard → Custom Shortcuts\n"
                          "Add a shortcut with command: vellumix --popup"));
  ASSERT_FALSE(Lines().empty());
  EXPECT_THAT(Lines()[0],
              HasSubstr("level=WARN msg=\"hotkeys: Wayland detected — global hotkeys are not "
                        "supported\" reason=\"Wayland security model blocks unprivileged global "
                        "key interception\" workaround=\"bind your hotkey in System Settings → "
                        "Keyboard → Custom Shortcuts\" command=\"vellumix --popup\""));

  // The do-nothing manager: everything succeeds, also what an X11 manager would refuse.
  auto sc = ParseShortcut("ctrl+shift+v");
  ASSERT_TRUE(sc.has_value());
  // Nothing was registered before this call, a case the X11 manager answers with ErrNotRegistered.
  EXPECT_THAT(mgr->Unregister(*sc), IsOk());
  EXPECT_THAT(mgr->Register(*sc, [] { FAIL() << "the do-nothing manager called back"; }), IsOk());
  EXPECT_THAT(mgr->Register(*sc, nullptr), IsOk());
  EXPECT_THAT(mgr->Close(), IsOk());
  const auto lines = Lines();
  // The four calls above log one line each, so counting from the end puts Unregister at size - 4,
  // the first Register at size - 3 and Close last, whatever New logged before them.
  EXPECT_THAT(lines[lines.size() - 4],
              HasSubstr("level=DEBUG msg=\"hotkeys: noop unregister (Wayland/headless)\" "
                        "shortcut=ctrl+shift+v"));
  EXPECT_THAT(lines[lines.size() - 3],
              HasSubstr("level=DEBUG msg=\"hotkeys: noop register (Wayland/headless)\" "
                        "shortcut=ctrl+shift+v"));
  EXPECT_THAT(lines.back(),
              HasSubstr("level=DEBUG msg=\"hotkeys: noop close (Wayland/headless)\""));
}

TEST_F(NewTest, AFailingOrMissingNotifySendCostsOnlyADebugLine) {
  env_.Set("WAYLAND_DISPLAY", "wayland-0");
  env_.Set("DISPLAY", std::nullopt);
  FakeNotifySend(1);
  auto failing = New(Logger(), "ctrl+shift+v");
  ASSERT_NE(failing, nullptr);
  EXPECT_THAT(
      Lines().back(),
      HasSubstr("level=DEBUG msg=\"hotkeys: notify-send unavailable\" error=\"exit status 1\""));

  // With the fake gone the lookup itself fails, a different path from a tool that runs and exits
  // with 1. Both must still yield a manager.
  ASSERT_EQ(::unlink(dir_.File("notify-send").c_str()), 0);
  auto missing = New(Logger(), "ctrl+shift+v");
  ASSERT_NE(missing, nullptr);
  EXPECT_THAT(Lines().back(), HasSubstr("msg=\"hotkeys: notify-send unavailable\" error="));
  EXPECT_THAT(Lines().back(), HasSubstr("executable file not found in $PATH"));
}

TEST_F(NewTest, NoDisplayGivesTheDoNothingManagerWithoutANotice) {
  FakeNotifySend(0);
  // An empty WAYLAND_DISPLAY counts as no Wayland, just like an unset one. One variable is empty
  // and the other unset, and the log line shows both as "".
  env_.Set("WAYLAND_DISPLAY", "");
  env_.Set("DISPLAY", std::nullopt);
  auto mgr = New(Logger(), "ctrl+shift+v");
  EXPECT_THAT(NotifyArgs(), IsEmpty());
  // Exactly one line also shows that no failed notice was logged.
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_THAT(Lines()[0], HasSubstr("level=WARN msg=\"hotkeys: no display server detected — "
                                    "global hotkeys disabled\" DISPLAY=\"\" WAYLAND_DISPLAY=\"\""));
  auto sc = ParseShortcut("alt+1");
  ASSERT_TRUE(sc.has_value());
  EXPECT_THAT(mgr->Unregister(*sc), IsOk());
}

TEST_F(NewTest, DisplayGivesTheX11Manager) {
  FakeNotifySend(0);
  env_.Set("WAYLAND_DISPLAY", std::nullopt);
  env_.Set("DISPLAY", ":4242");
  auto mgr = New(Logger(), "ctrl+shift+v");
  EXPECT_THAT(NotifyArgs(), IsEmpty());
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_THAT(Lines()[0],
              HasSubstr("level=INFO msg=\"hotkeys: X11 detected — global hotkeys enabled\" "
                        "DISPLAY=:4242"));
  // Only the X11 manager keeps a table, so only it refuses an unknown registration.
  auto sc = ParseShortcut("alt+1");
  ASSERT_TRUE(sc.has_value());
  EXPECT_THAT(mgr->Unregister(*sc), ErrorIs(ErrNotRegistered));
  // The display is fixed when the manager is made; a later change has no effect.
  env_.Set("DISPLAY", ":0");
  // The error must name :4242, the value New read, and not the :0 set just above. This also shows
  // that New itself does not fail on an unusable display; Register does.
  auto st = mgr->Register(*sc, [] {});
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Message(), HasSubstr("\":4242\""));
}

}  // namespace
}  // namespace vellumix::hotkeys
