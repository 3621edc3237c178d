// Start at login in a temporary HOME, with a fake systemctl on PATH for its answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "integration/app_id.h"
#include "integration/autostart.h"
#include "integration/desktop_exec.h"
#include "support/matchers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellumix::autostart {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using vellumix::testing::ErrorIs;
using vellumix::testing::ErrorMessage;
using vellumix::testing::IsOk;

using ::vellumix::testing::ScopedEnv;

// The value lands after "Exec=" exactly as given, so callers pass it already quoted and escaped.
// Tests compare the whole text, which makes the order of the keys and the final newline part of
// what Enable must produce.
std::string expectedFile(const std::string& execValue) {
  return "[Desktop Entry]\nType=Application\nName=Vellumix\nExec=" + execValue +
         "\nTerminal=false\nHidden=false\nX-GNOME-Autostart-enabled=true\nCategories=Utility;\n";
}

// Each test works on its own home and bin directories below dir_. PATH names only bin_, which
// starts empty, so a test that does not call FakeSystemctl() runs as on a machine without
// systemctl. The usual flow is to plant files or answers, call the autostart function, then look
// at the files and at Calls().
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.File("home");
    bin_ = dir_.File("bin");
    ASSERT_THAT(base::MkdirAll(home_, 0755), IsOk());
    ASSERT_THAT(base::MkdirAll(bin_, 0755), IsOk());
    env_.Set("HOME", home_);
    // Unset, so that a value from the developer's session cannot move the files away from
    // home_/.config, where AutostartFile() and UnitFile() look.
    env_.Set("XDG_CONFIG_HOME", std::nullopt);
    env_.Set("PATH", bin_);
    // A fixed mask keeps the mode checks independent of the caller's: 0644 and 0755 both pass
    // through 022 unchanged, whereas 077 would turn them into 0600 and 0700.
    oldMask_ = ::umask(022);
  }
  // The mask belongs to the whole process, so it would otherwise leak into the next test.
  void TearDown() override { ::umask(oldMask_); }

  std::string AutostartFile() const { return home_ + "/.config/autostart/vellumix.desktop"; }
  std::string UnitFile() const {
    return home_ + "/.config/systemd/user/" + std::string(tray::kAppID) + ".service";
  }

  // A systemctl that logs its arguments and answers each subcommand from files in bin/answers:
  // <subcommand>.out (printed on standard output), .err (standard error), .rc (exit status),
  // .sleep (seconds to wait first).
  void FakeSystemctl() {
    ASSERT_THAT(base::MkdirAll(bin_ + "/answers", 0755), IsOk());
    const std::string a = bin_ + "/answers/";
    // $1 is --user, so $2 is the subcommand: "--user is-enabled x.service" reads
    // answers/is-enabled.*. The call is logged before any waiting, so a hung call still shows up
    // in Calls(). exec replaces the shell with sleep, so ending the child ends the wait, and .out,
    // .err and .rc are not used for that subcommand. Tools carry full paths because PATH holds
    // only bin_.
    const std::string script =
        "#!/bin/sh\n"
        "echo \"$*\" >> '" +
        bin_ +
        "/calls'\n"
        "f='" +
        a +
        "'\"$2\"\n"
        "[ -f \"$f.sleep\" ] && exec /bin/sleep \"$(/bin/cat \"$f.sleep\")\"\n"
        "[ -f \"$f.out\" ] && /bin/cat \"$f.out\"\n"
        "[ -f \"$f.err\" ] && /bin/cat \"$f.err\" >&2\n"
        "[ -f \"$f.rc\" ] && exit \"$(/bin/cat \"$f.rc\")\"\n"
        "exit 0\n";
    ASSERT_THAT(base::WriteFileAtomic(bin_ + "/systemctl", script, 0755), IsOk());
  }
  // Call FakeSystemctl() first, since it makes the answers directory. An answer stays in force
  // until it is overwritten, and the value is printed as is, so a newline must be part of it.
  void Answer(const std::string& sub, const std::string& kind, const std::string& value) {
    ASSERT_THAT(base::WriteFileAtomic(bin_ + "/answers/" + sub + "." + kind, value, 0644), IsOk());
  }
  // Returns every call since the start of the test, oldest first. The log appears with the first
  // call, so a missing one gives an empty list.
  std::vector<std::string> Calls() {
    auto data = base::ReadFile(bin_ + "/calls");
    std::vector<std::string> calls;
    if (!data) return calls;
    std::size_t start = 0;
    // Each newline closes one entry: "--user status\n--user disable x\n" gives two entries and no
    // empty third.
    for (std::size_t at; (at = data->find('\n', start)) != std::string::npos; start = at + 1) {
      calls.push_back(data->substr(start, at - start));
    }
    return calls;
  }
  std::string IsEnabledCall() const {
    return "--user is-enabled " + std::string(tray::kAppID) + ".service";
  }

  // Plants the file without going through Enable, so a test can choose any content, even text that
  // Enable would not write.
  void WriteAutostartFile(const std::string& text) {
    ASSERT_THAT(base::MkdirAll(home_ + "/.config/autostart", 0755), IsOk());
    ASSERT_THAT(base::WriteFileAtomic(AutostartFile(), text, 0644), IsOk());
  }

  // Members are destroyed in reverse order, so env_ goes while the directory that HOME points to
  // is still there.
  testing::TempDir dir_;
  ScopedEnv env_;
  std::string home_;
  std::string bin_;
  // GoogleTest runs TearDown even when an ASSERT ends SetUp early; the initial value gives it a
  // defined mask to set in that case.
  mode_t oldMask_ = 022;
};

TEST_F(AutostartTest, EnableOnAFreshAccountWritesTheEightLines) {
  // The fake is needed although no call is expected: without it the log could not exist, and the
  // empty Calls() below would prove nothing.
  FakeSystemctl();
  ASSERT_THAT(Enable("/usr/bin/vellumix"), IsOk());
  EXPECT_EQ(base::ReadFile(AutostartFile()).value(), expectedFile("/usr/bin/vellumix"));
  struct stat st {};
  ASSERT_EQ(::stat(AutostartFile().c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves only the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((home_ + "/.config/autostart").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_THAT(Calls(), IsEmpty()) << "Enable must not run systemctl";
}

TEST_F(AutostartTest, EnableTwiceReportsAlreadyEnabledAndAnotherPathReplaces) {
  ASSERT_THAT(Enable("/usr/bin/vellumix"), IsOk());
  struct stat before {};
  ASSERT_EQ(::stat(AutostartFile().c_str(), &before), 0);

  auto again = Enable("/usr/bin/vellumix");
  // A repeated Enable is an error value of its own kind, not a success, so callers that don't mind
  // must check for it.
  EXPECT_THAT(again, ErrorIs(ErrAlreadyEnabled));
  EXPECT_THAT(again, ErrorMessage("autostart: already enabled"));
  struct stat after {};
  ASSERT_EQ(::stat(AutostartFile().c_str(), &after), 0);
  // Replacing a file by renaming a new one over it changes the inode, so an equal number shows
  // that nothing was rewritten, which equal content alone would not.
  EXPECT_EQ(before.st_ino, after.st_ino) << "the identical file must be left untouched";

  // Only an identical entry counts as already enabled. A different program path overwrites the one
  // file instead of adding a second.
  ASSERT_THAT(Enable("/opt/vellumix/bin/vellumix"), IsOk());
  EXPECT_EQ(base::ReadFile(AutostartFile()).value(), expectedFile("/opt/vellumix/bin/vellumix"));
}

// The arguments GLib's key-file reader and Exec splitting find in the desktop entry `file`
// (tests/support/desktop_exec_argv.py), or nothing when GLib refuses it.
std::optional<std::vector<std::string>> glibExecArgv(const std::string& file) {
  const char* source = std::getenv("VX_SOURCE_DIR");
  if (source == nullptr) {
    ADD_FAILURE() << "VX_SOURCE_DIR is not set";
    return std::nullopt;
  }
  base::RunOptions opts;
  // The fixture's PATH leads only to the temporary bin_, so the child is given the system
  // directories.
  opts.env = {"PATH=/usr/bin:/bin"};
  auto out = base::Run("/usr/bin/python3",
                       {std::string(source) + "/tests/support/desktop_exec_argv.py", file}, opts);
  // An empty result means that the program could not be run, an ExitError that it ran and failed;
  // the message takes its text from whichever applies.
  if (!out || out->ExitError()) {
    ADD_FAILURE() << "GLib refused " << file << ": " << (out ? out->err : out.error().Message());
    return std::nullopt;
  }
  std::vector<std::string> argv;
  std::size_t start = 0;
  // Arguments arrive with a NUL after each, the one character an argument cannot contain, so
  // spaces and tabs inside them survive. "a b\0c\0" gives "a b" and "c"; a tail without its NUL
  // would be dropped.
  for (std::size_t at; (at = out->out.find('\0', start)) != std::string::npos; start = at + 1) {
    argv.push_back(out->out.substr(start, at - start));
  }
  return argv;
}

// desktop-file-validate's verdict on `file`: its output when it finds an error.
std::optional<std::string> validatorErrors(const std::string& file) {
  base::RunOptions opts;
  opts.env = {"PATH=/usr/bin:/bin"};
  auto out = base::Run("/usr/bin/desktop-file-validate", {file}, opts);
  // A validator that cannot be started also yields a text, so the caller's comparison with nullopt
  // fails instead of passing unchecked.
  if (!out) return out.error().Message();
  if (out->ExitError()) return out->out + out->err;
  return std::nullopt;
}

// The Exec value follows the desktop entry rules: quoting for the characters they reserve, %
// doubled, then the key-file escapes. A desktop reading the file gets the path back as the one
// argument, and the validator accepts the file.
TEST_F(AutostartTest, ProgramPathsAreWrittenSoThatDesktopsReadThemBack) {
  // Two layers of escaping add up. In a path with one backslash, quoting makes it two and the
  // key-file escape four. A double quote becomes \" and then \\". A tab only gets the second
  // layer, as \t. A percent sign is doubled but needs no quotes by itself, while a single quote
  // forces quotes without being escaped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/vellumix", "/usr/bin/vellumix"},
      {"/home/u/My Apps/vellumix", "\"/home/u/My Apps/vellumix\""},
      {"/opt/a\"b/vellumix", "\"/opt/a\\\\\"b/vellumix\""},
      {"/opt/$HOME/vellumix", "\"/opt/\\\\$HOME/vellumix\""},
      {"/opt/a\\b/vellumix", "\"/opt/a\\\\\\\\b/vellumix\""},
      {"/opt/`touch pwned`/vellumix", "\"/opt/\\\\`touch pwned\\\\`/vellumix\""},
      {"/opt/$(touch pwned)/v", "\"/opt/\\\\$(touch pwned)/v\""},
      {"/opt/100%/vellumix", "/opt/100%%/vellumix"},
      {"/opt/%U %f/vellumix", "\"/opt/%%U %%f/vellumix\""},
      {"/opt/it's/vellumix", "\"/opt/it's/vellumix\""},
      {"/opt/a\tb/vellumix", "\"/opt/a\\tb/vellumix\""},
      {"/opt/~x;y|z&w>v<u*t?s#r/vellumix", "\"/opt/~x;y|z&w>v<u*t?s#r/vellumix\""},
      {"/opt/a=b,c+d@e/vellumix", "/opt/a=b,c+d@e/vellumix"},
      {"/opt/élan/日本/vellumix", "/opt/élan/日本/vellumix"},
      {"/opt/élan 日本/vellumix", "\"/opt/élan 日本/vellumix\""},
  };
  // All cases share one HOME, so every Enable replaces the previous entry. The paths must stay
  // distinct, or a repeat would return ErrAlreadyEnabled.
  for (const auto& [path, exec] : cases) {
    SCOPED_TRACE(path);
    EXPECT_THAT(DesktopExecArg(path), ::testing::Optional(exec));
    ASSERT_THAT(Enable(path), IsOk());
    EXPECT_EQ(base::ReadFile(AutostartFile()).value(), expectedFile(exec));
    EXPECT_EQ(validatorErrors(AutostartFile()), std::nullopt);
    // Exactly one argument must come back: an unquoted "/home/u/My Apps/vellumix" would split at
    // the space into two.
    EXPECT_THAT(glibExecArgv(AutostartFile()), ::testing::Optional(ElementsAre(path)));
  }
}

TEST_F(AutostartTest, APathWithALineBreakIsRefusedAndNothingIsWritten) {
  for (const std::string path : {"/opt/a\nb/vellumix", "/opt/a\rb/vellumix"}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(DesktopExecArg(path), ErrorIs(ErrPathHasLineBreak));
    const base::Status st = Enable(path);
    // The cause is still recognised below the prefix that Enable puts in front of it.
    EXPECT_THAT(st, ErrorIs(ErrPathHasLineBreak));
    EXPECT_THAT(st, ErrorMessage("autostart: xdg enable failed: autostart: program path contains "
                                 "a line break: " +
                                 base::Quote(path)));
    EXPECT_FALSE(base::Exists(AutostartFile()));
  }
}

TEST_F(AutostartTest, XdgConfigHomeChoosesTheDirectory) {
  const std::string config = dir_.File("cfg");
  env_.Set("XDG_CONFIG_HOME", config);
  ASSERT_THAT(Enable("/usr/bin/vellumix"), IsOk());
  EXPECT_TRUE(base::Exists(config + "/autostart/vellumix.desktop"));
  EXPECT_FALSE(base::Exists(AutostartFile()));
  // IsEnabled and Disable must resolve the same directory as Enable, or they would miss the file
  // just written.
  EXPECT_EQ(IsEnabled().value(), true);
  EXPECT_EQ(Disable().value(), true);
  EXPECT_FALSE(base::Exists(config + "/autostart/vellumix.desktop"));
}

TEST_F(AutostartTest, WithoutHomeEveryOperationFails) {
  // A usable XDG_CONFIG_HOME does not make up for a missing HOME.
  env_.Set("XDG_CONFIG_HOME", dir_.File("cfg"));
  env_.Set("HOME", std::nullopt);
  auto enable = Enable("/usr/bin/vellumix");
  EXPECT_THAT(enable, ErrorMessage(
                          "autostart: xdg enable failed: autostart: xdg: autostart: HOME not set"));
  auto disable = Disable();
  ASSERT_FALSE(disable.has_value());
  // Only the end is compared, as the text before it is left open here.
  EXPECT_THAT(disable.error().Message(), EndsWith("autostart: HOME not set"));
  auto enabled = IsEnabled();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_THAT(enabled.error().Message(), EndsWith("autostart: HOME not set"));
  auto reconcile = Reconcile(true, "/usr/bin/vellumix");
  ASSERT_FALSE(reconcile.has_value());
  EXPECT_THAT(reconcile.error().Message(), EndsWith("autostart: HOME not set"));

  // Neither HOME nor XDG_CONFIG_HOME: the configuration directory itself cannot be resolved.
  env_.Set("XDG_CONFIG_HOME", std::nullopt);
  // The message differs from the one above: the configuration directory is resolved first, so its
  // failure is reported before the check for HOME.
  EXPECT_THAT(Enable("/usr/bin/vellumix"),
              ErrorMessage("autostart: xdg enable failed: autostart: xdg: xdg: config dir: xdg: "
                           "HOME is not set and no XDG override provided"));
}

TEST_F(AutostartTest, EnableReportsADirectoryThatCannotBeMade) {
  // A file where the configuration directory should be.
  ASSERT_THAT(base::WriteFileAtomic(home_ + "/.config", "", 0644), IsOk());
  auto st = Enable("/usr/bin/vellumix");
  ASSERT_FALSE(st.has_value());
  // The quoted path is the directory that was wanted, the second one the component that stopped
  // it.
  EXPECT_EQ(st.error().Message(), "autostart: xdg enable failed: autostart: mkdir \"" + home_ +
                                      "/.config/autostart\": mkdir " + home_ +
                                      "/.config: not a directory");
}

TEST_F(AutostartTest, DisableWithoutSystemctl) {
  auto nothing = Disable();
  ASSERT_THAT(nothing, IsOk());
  // False means that there was no autostart file to remove; it is a success, not an error.
  EXPECT_FALSE(*nothing);

  WriteAutostartFile(expectedFile("/usr/bin/vellumix"));
  auto removed = Disable();
  ASSERT_THAT(removed, IsOk());
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(base::Exists(AutostartFile()));
}

TEST_F(AutostartTest, DisableAlsoRemovesTheSystemdUnit) {
  FakeSystemctl();
  ASSERT_THAT(base::MkdirAll(home_ + "/.config/systemd/user", 0755), IsOk());
  ASSERT_THAT(base::WriteFileAtomic(UnitFile(), "[Unit]\n", 0644), IsOk());
  auto removed = Disable();
  ASSERT_THAT(removed, IsOk());
  // The result speaks only of the autostart file, so it is false even though a unit file is
  // removed by the same call.
  EXPECT_FALSE(*removed) << "no autostart file was there";
  EXPECT_FALSE(base::Exists(UnitFile()));
  EXPECT_THAT(Calls(), ElementsAre("--user status",
                                   "--user disable " + std::string(tray::kAppID) + ".service"));

  // A failing disable command is ignored; a missing unit file is fine.
  Answer("disable", "rc", "1");
  EXPECT_THAT(Disable(), IsOk());
}

// One answer of systemctl is-enabled and what IsEnabled must make of it.
struct UnitCheckCase {
  std::string name;
  std::string out;
  std::string err;
  int rc;
  std::optional<bool> enabled;  // nullopt: an error
};

TEST_F(AutostartTest, IsEnabledAsksSystemdOnlyWithoutTheFile) {
  FakeSystemctl();
  // Meaningless content shows that the file's presence alone decides.
  WriteAutostartFile("anything at all\n");
  EXPECT_EQ(IsEnabled().value(), true);
  EXPECT_THAT(Calls(), IsEmpty());
  // With the file gone, the cases below get as far as systemctl.
  ASSERT_EQ(::unlink(AutostartFile().c_str()), 0);

  // Known words decide by themselves. For an unknown word the exit status counts: "linked-runtime"
  // with 0 is enabled, "masked" with 1 is an error. With no word, the complaint about a missing
  // unit file means not enabled, while a failed bus connection leaves the state unknown and must
  // not pass for false.
  const std::vector<UnitCheckCase> cases = {
      {"enabled", "enabled\n", "", 0, true},
      {"static", "static\n", "", 0, true},
      {"alias", "alias\n", "", 0, true},
      {"indirect", "indirect\n", "", 0, true},
      {"generated", "generated\n", "", 0, true},
      {"disabled", "disabled\n", "", 1, false},
      {"not-found", "not-found\n", "", 1, false},
      {"unknown answer, success", "linked-runtime\n", "", 0, true},
      {"unknown answer, failure", "masked\n", "", 1, std::nullopt},
      {"Debian 12 missing unit", "",
       "Failed to get unit file state for " + std::string(tray::kAppID) +
           ".service: No such file or directory\n",
       1, false},
      {"no user manager", "", "Failed to connect to bus: Connection refused\n", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three are rewritten each time, even when empty, because answers from the previous case
    // would otherwise remain.
    Answer("is-enabled", "out", c.out);
    Answer("is-enabled", "err", c.err);
    Answer("is-enabled", "rc", std::to_string(c.rc));
    auto got = IsEnabled();
    // This asks whether a value is expected at all; an expected false also takes this branch.
    if (c.enabled) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, *c.enabled);
    } else {
      std::string output = c.out + c.err;
      // The error text ends without the newline: "masked\n" is reported as "masked". Error cases
      // therefore need output that ends in one, and an rc of 1 to match the message.
      output.pop_back();
      EXPECT_THAT(got, ErrorMessage("autostart: systemctl is-enabled: exit status 1: " + output));
    }
  }
  // A failing status still means systemd is there.
  Answer("status", "rc", "3");
  Answer("is-enabled", "out", "enabled");
  Answer("is-enabled", "err", "");
  Answer("is-enabled", "rc", "0");
  EXPECT_EQ(IsEnabled().value(), true);
}

TEST_F(AutostartTest, IsEnabledWithoutSystemctlIsFalse) { EXPECT_EQ(IsEnabled().value(), false); }

TEST_F(AutostartTest, AHungServiceManagerCountsAsUnavailable) {
  FakeSystemctl();
  Answer("status", "sleep", "30");
  // If is-enabled were asked, this answer would give true, so the false below shows that IsEnabled
  // stops after the status call.
  Answer("is-enabled", "out", "enabled");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IsEnabled().value(), false);
  // The bound lies below the 30 seconds of sleep, so it holds only if the wait is cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_THAT(Calls(), ElementsAre("--user status"));
}

TEST_F(AutostartTest, ReconcileLeavesAMatchingStateAlone) {
  FakeSystemctl();
  // Wanted, and a file (even for another program path) is there: nothing is run or changed.
  WriteAutostartFile(expectedFile("/elsewhere/vellumix"));
  EXPECT_THAT(Reconcile(true, "/usr/bin/vellumix"), IsOk());
  EXPECT_EQ(base::ReadFile(AutostartFile()).value(), expectedFile("/elsewhere/vellumix"));
  EXPECT_THAT(Calls(), IsEmpty());
  ASSERT_EQ(::unlink(AutostartFile().c_str()), 0);

  // Not wanted and nothing enabled: only the checks run.
  Answer("is-enabled", "out", "not-found");
  Answer("is-enabled", "rc", "1");
  EXPECT_THAT(Reconcile(false, "/usr/bin/vellumix"), IsOk());
  // No disable call follows the two checks.
  EXPECT_THAT(Calls(), ElementsAre("--user status", IsEnabledCall()));
  EXPECT_FALSE(base::Exists(AutostartFile()));
}

TEST_F(AutostartTest, ReconcileEnablesAndDisables) {
  FakeSystemctl();
  // The answer systemd 252 gives for a unit that does not exist means "not enabled".
  Answer("is-enabled", "err",
         "Failed to get unit file state for " + std::string(tray::kAppID) +
             ".service: No such file or directory");
  Answer("is-enabled", "rc", "1");
  // The failed is-enabled must count as "not enabled"; taken as an error, it would end Reconcile
  // before the file is written.
  ASSERT_THAT(Reconcile(true, "/usr/bin/vellumix"), IsOk());
  EXPECT_EQ(base::ReadFile(AutostartFile()).value(), expectedFile("/usr/bin/vellumix"));

  ASSERT_THAT(Reconcile(false, "/usr/bin/vellumix"), IsOk());
  EXPECT_FALSE(base::Exists(AutostartFile()));

  // Enabled only through systemd and not wanted: the unit is disabled and its file removed.
  Answer("is-enabled", "out", "enabled");
  // Clears the complaint set above, which the fake would otherwise still print beside "enabled".
  Answer("is-enabled", "err", "");
  Answer("is-enabled", "rc", "0");
  ASSERT_THAT(base::MkdirAll(home_ + "/.config/systemd/user", 0755), IsOk());
  ASSERT_THAT(base::WriteFileAtomic(UnitFile(), "[Unit]\n", 0644), IsOk());
  // No autostart file exists by now, so only systemd's answer can lead Reconcile to the removal.
  ASSERT_THAT(Reconcile(false, "/usr/bin/vellumix"), IsOk());
  EXPECT_FALSE(base::Exists(UnitFile()));
}

TEST(ProgramPath, IsTheRunningExecutable) {
  const std::string path = ProgramPath();
  ASSERT_EQ(path.front(), '/');
  // Tied to the name of the test binary; renaming that means changing this too.
  EXPECT_THAT(path, EndsWith("/integration_test"));
}

}  // namespace
}  // namespace vellumix::autostart
