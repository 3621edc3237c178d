// Runs the built program and checks what a user sees at start-up: exit status, standard output
// and error, and which directories exist afterwards.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "commands/commands.h"
#include "control/cli.h"
#include "support/temp_dir.h"
#include "vellumix_version.h"

namespace vellumix::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::vellumix::testing::TempDir;

constexpr char kTimeRe[] =
    "time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2}"
    ")";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool emptyDir(const std::string& path) { return std::filesystem::is_empty(path); }

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("VX_BINARY_DIR");
    ASSERT_NE(dir, nullptr) << "VX_BINARY_DIR is not set";
    binary_ = std::string(dir) + "/vellumix";
    ASSERT_TRUE(base::Exists(binary_)) << binary_;
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
  }
  void TearDown() override {
    if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
  }

  // Runs the program with HOME and the XDG variables as given ("" for the XDG variables counts
  // as unset).
  base::RunOutput run(const std::vector<std::string>& args, const std::string& home,
                      const std::string& dataHome = "", const std::string& configHome = "") {
    base::RunOptions options;
    options.env = {"HOME=" + home, "XDG_DATA_HOME=" + dataHome, "XDG_CONFIG_HOME=" + configHome};
    options.timeout = std::chrono::seconds(30);
    auto out = base::Run(binary_, args, options);
    EXPECT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_FALSE(out->timedOut);
    return *out;
  }

  std::string binary_;

 private:
  std::optional<std::string> savedHome_;
};

TEST_F(StartupTest, VersionPrintsOnlyTheVersionLine) {
  TempDir home;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-version", "--popup", "--debug", "--install-desktop"}}) {
    const base::RunOutput out = run(args, home.Path());
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.out, "vellumix " + std::string(kVersion) + "\n");
    EXPECT_EQ(out.err, "");
  }
  EXPECT_EQ(kVersion, "0.1.0");
  EXPECT_TRUE(emptyDir(home.Path()));
}

TEST_F(StartupTest, BadCommandLineChangesNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, 2, "flag provided but not defined: -bogus\n"},
      {{"--popup=maybe"},
       2,
       "invalid boolean value \"maybe\" for -popup: expected true or false\n"},
      {{"---popup"}, 2, "bad flag syntax: ---popup\n"},
      {{"-=x"}, 2, "bad flag syntax: -=x\n"},
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      // After the switches, a word names a command.
      {{"extra", "--bogus"}, 2, "vellumix: unknown command \"extra\"\n"},
      {{"--debug", "list", "--limit", "0"},
       2,
       "vellumix: --limit must be a number from 1 to 1000000, not \"0\"\n"},
  };
  for (const Case& c : cases) {
    TempDir home;
    const base::RunOutput out = run(c.args, home.Path());
    EXPECT_EQ(out.exitCode, c.status) << c.args[0];
    // Help asked for shows the switches and the commands on standard output, where a pager reads
    // it; a bad command line says what is wrong on standard error, with the usage of the part
    // that was wrong.
    const bool badCommand = c.message.starts_with("vellumix: ");
    if (c.status == 0) {
      EXPECT_EQ(out.out, UsageText(binary_) + commands::CommandsHelp()) << c.args[0];
      EXPECT_EQ(out.err, "") << c.args[0];
    } else {
      EXPECT_EQ(out.out, "") << c.args[0];
      EXPECT_EQ(out.err, c.message + (badCommand ? commands::CommandsHelp() : UsageText(binary_)))
          << c.args[0];
    }
    EXPECT_TRUE(emptyDir(home.Path())) << c.args[0];
  }
}

TEST_F(StartupTest, CreatesTheDirectoriesAndStartsWithTheStartLine) {
  // The application runs until it is told to end; a while is enough to see it start.
  TempDir home;
  base::RunOptions options;
  options.env = {"HOME=" + home.Path(),
                 "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "DISPLAY=", "WAYLAND_DISPLAY="};
  options.timeout = std::chrono::seconds(3);
  const mode_t oldMask = ::umask(022);
  auto out = base::Run(binary_, {"--version=false", "--popup=false"}, options);
  ::umask(oldMask);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_TRUE(out->timedOut) << "ended early:\n" << out->err;
  EXPECT_EQ(out->out, "");
  const std::vector<std::string> logged = lines(out->err);
  ASSERT_FALSE(logged.empty());
  EXPECT_THAT(logged.front(),
              MatchesRegex(std::string(kTimeRe) +
                           " level=INFO msg=\"vellumix starting\" version=0\\.1\\.0"));
  // Without --debug no DEBUG line is written.
  for (const auto& line : logged) EXPECT_EQ(line.find("level=DEBUG"), std::string::npos) << line;
  for (const char* dir : {".local/share/vellumix", ".config/vellumix"}) {
    struct stat st {};
    ASSERT_EQ(::stat(home.File(dir).c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }
}

TEST_F(StartupTest, EmptyHomeFailsWithStatusOne) {
  TempDir data;
  const base::RunOutput out = run({"--debug"}, "");
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_THAT(lines(out.err),
              ElementsAre(MatchesRegex(std::string(kTimeRe) +
                                       " level=INFO msg=\"vellumix starting\" version=0\\.1\\.0"),
                          MatchesRegex(std::string(kTimeRe) +
                                       " level=ERROR msg=\"failed to create XDG directories\" "
                                       "error=\"xdg: data dir: xdg: HOME is not set and no XDG "
                                       "override provided\"")));
}

TEST_F(StartupTest, UnsetHomeWithDataHomeFailsOnTheConfigHome) {
  TempDir data;
  // The child inherits our environment; HOME is put back in TearDown.
  ::unsetenv("HOME");
  base::RunOptions options;
  options.env = {"XDG_DATA_HOME=" + data.Path(), "XDG_CONFIG_HOME="};
  options.timeout = std::chrono::seconds(30);
  const auto out = base::Run(binary_, {}, options);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(out->exitCode, 1);
  const std::vector<std::string> got = lines(out->err);
  ASSERT_EQ(got.size(), 2u) << out->err;
  EXPECT_THAT(got[1], MatchesRegex(std::string(kTimeRe) +
                                   " level=ERROR msg=\"failed to create XDG directories\" "
                                   "error=\"xdg: config dir: xdg: HOME is not set and no XDG "
                                   "override provided\""));
  EXPECT_TRUE(emptyDir(data.Path()));
}

TEST_F(StartupTest, UncreatableDataDirectoryFailsWithStatusOne) {
  TempDir home;
  const std::string file = home.File("file");
  std::ofstream(file) << "not a directory";
  const base::RunOutput out = run({}, home.Path(), file);
  EXPECT_EQ(out.exitCode, 1);
  const std::vector<std::string> got = lines(out.err);
  ASSERT_EQ(got.size(), 2u) << out.err;
  EXPECT_EQ(got[1].substr(got[1].find(" level=")),
            " level=ERROR msg=\"failed to create XDG directories\" error=\"xdg: mkdir \\\"" + file +
                "/vellumix\\\": mkdir " + file + ": not a directory\"");
  EXPECT_FALSE(base::Exists(home.File(".config")));
}

// Without a display the program ends with one ERROR line that says so and status 1; it never
// aborts (which would leave a core file).
TEST_F(StartupTest, NoDisplayEndsWithOneErrorLineAndStatusOne) {
  struct Case {
    std::vector<std::string> env;
    std::string display;  // as the ERROR line quotes it
  };
  const std::vector<Case> cases = {
      {{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}, "\"\""},
      // A display name nobody serves.
      {{"DISPLAY=:9876", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}, ":9876"},
      // The X11 platform asked for by name.
      {{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"}, "\"\""},
  };
  for (const Case& c : cases) {
    TempDir home;
    base::RunOptions options;
    options.env = {"HOME=" + home.Path(), "XDG_DATA_HOME=", "XDG_CONFIG_HOME="};
    options.env.insert(options.env.end(), c.env.begin(), c.env.end());
    options.timeout = std::chrono::seconds(30);
    auto out = base::Run(binary_, {}, options);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(out->termSignal, 0) << c.display;
    EXPECT_EQ(out->exitCode, 1) << out->err;
    EXPECT_THAT(lines(out->err),
                ElementsAre(MatchesRegex(std::string(kTimeRe) +
                                         " level=INFO msg=\"vellumix starting\" version=0\\.1\\.0"),
                            MatchesRegex(std::string(kTimeRe) +
                                         " level=ERROR msg=\"could not open the X display named by "
                                         "DISPLAY\" DISPLAY=" +
                                         c.display)))
        << c.display;
    // Nothing was built: no database.
    EXPECT_FALSE(base::Exists(home.File(".local/share/vellumix/vellumix.db"))) << c.display;
  }
}

// When the toolkit itself cannot start (here: a platform that does not exist), its fatal message
// is logged at ERROR and the process ends with status 1 instead of aborting.
TEST_F(StartupTest, ToolkitFailureEndsWithStatusOne) {
  TempDir home;
  base::RunOptions options;
  options.env = {"HOME=" + home.Path(),
                 "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "QT_QPA_PLATFORM=no-such-platform"};
  options.timeout = std::chrono::seconds(30);
  auto out = base::Run(binary_, {}, options);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(out->termSignal, 0);
  EXPECT_EQ(out->exitCode, 1) << out->err;
  const std::vector<std::string> logged = lines(out->err);
  ASSERT_FALSE(logged.empty());
  EXPECT_THAT(logged.back(),
              ::testing::HasSubstr(" level=ERROR msg=\"This application failed to start"));
  for (const auto& line : logged) {
    EXPECT_EQ(line.find("level=INFO msg=\"This application"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vellumix::app
