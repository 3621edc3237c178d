/*
 * Checks how the data and config directories are resolved from HOME and the XDG variables, and how
 * EnsureAll creates them on disk. The fixture gives each test a process environment with the three
 * variables unset and a fixed umask, and a test then sets just what it needs before calling the
 * library. Tests that touch the disk point those variables into their own TempDir. Environment and
 * umask belong to the whole process, so tests of this fixture must not run in parallel threads.
 */
#include "xdg/xdg.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace vellumix::xdg {
namespace {

using ::vellumix::testing::ErrorIs;
using ::vellumix::testing::ErrorMessage;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::TempDir;

// The position in this array is also the index into saved_, so SetUp and TearDown must both walk
// it in this order.
constexpr const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};

// Saves HOME and the two XDG variables, clears them for the test, and puts them back afterwards.
class XdgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    // Fixes the permission bits the mode tests see: 0755 passes through 022 unchanged, while an
    // inherited umask of 077 would cut it to 0700.
    oldMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldMask_);
    for (std::size_t i = 0; i < std::size(kVars); ++i) {
      if (saved_[i]) {
        ::setenv(kVars[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kVars[i]);
      }
    }
  }

  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  // The mask drops the file type, so a directory with st_mode 040755 gives 0755. A failed stat is
  // reported but doesn't stop the test.
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

 private:
  // nullopt means the variable was unset, which TearDown keeps apart from one set to an empty
  // string.
  std::vector<std::optional<std::string>> saved_;
  mode_t oldMask_ = 0;
};

TEST_F(XdgTest, ResolvesFromTheEnvironment) {
  struct Case {
    const char* home;  // nullptr: unset
    const char* data;
    const char* config;
    const char* wantData;
    const char* wantConfig;
  };
  const std::vector<Case> cases = {
      {"/home/u", nullptr, nullptr, "/home/u/.local/share/vellumix", "/home/u/.config/vellumix"},
      // Empty XDG variables fall back to HOME.
      {"/home/u", "", "", "/home/u/.local/share/vellumix", "/home/u/.config/vellumix"},
      {"/home/u//a/../", nullptr, nullptr, "/home/u/.local/share/vellumix",
       "/home/u/.config/vellumix"},
      // XDG variables win, are cleaned when joined, and need no HOME.
      {nullptr, "/tmp/x/", "/tmp/c//", "/tmp/x/vellumix", "/tmp/c/vellumix"},
      {"/home/u", "/d", nullptr, "/d/vellumix", "/home/u/.config/vellumix"},
      // A relative value is taken as it is.
      {"rel/home", nullptr, "./cfg", "rel/home/.local/share/vellumix", "cfg/vellumix"},
  };
  for (const Case& c : cases) {
    // SetUp clears the variables just once, so without this a value from the previous case would
    // leak into one that expects it unset.
    for (const char* name : kVars) ::unsetenv(name);
    if (c.home) set("HOME", c.home);
    if (c.data) set("XDG_DATA_HOME", c.data);
    if (c.config) set("XDG_CONFIG_HOME", c.config);
    const auto data = DataDir();
    const auto config = ConfigDir();
    // The assertions end the test on an error, before the results are dereferenced below.
    ASSERT_THAT(data, IsOk());
    ASSERT_THAT(config, IsOk());
    EXPECT_EQ(*data, c.wantData);
    EXPECT_EQ(*config, c.wantConfig);
  }
}

TEST_F(XdgTest, MissingHomeIsWrappedPerDirectory) {
  // The null round must come first: it relies on HOME still being unset from SetUp, and the second
  // round leaves it set to an empty string.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    if (home) set("HOME", home);
    EXPECT_THAT(DataDir(), ErrorIs(ErrHomeNotSet));
    EXPECT_THAT(DataDir(),
                ErrorMessage("xdg: data dir: xdg: HOME is not set and no XDG override provided"));
    EXPECT_THAT(ConfigDir(),
                ErrorMessage("xdg: config dir: xdg: HOME is not set and no XDG override provided"));
  }
}

TEST_F(XdgTest, EnsureAllCreatesBothDirectoriesWithMode0755) {
  TempDir tmp;
  set("HOME", tmp.Path());
  ASSERT_THAT(EnsureAll(), IsOk());
  EXPECT_EQ(modeOf(tmp.File(".local/share/vellumix")), 0755u);
  EXPECT_EQ(modeOf(tmp.File(".config/vellumix")), 0755u);
  // A second run accepts what exists.
  EXPECT_THAT(EnsureAll(), IsOk());
}

TEST_F(XdgTest, EnsureAllLeavesExistingPermissionsAlone) {
  TempDir tmp;
  set("XDG_DATA_HOME", tmp.File("data"));
  set("XDG_CONFIG_HOME", tmp.File("config"));
  ASSERT_THAT(base::MkdirAll(tmp.File("data/vellumix"), 0700), IsOk());
  // Sets the mode explicitly, so the 0700 expected below doesn't depend on how MkdirAll applies
  // its argument.
  ASSERT_EQ(::chmod(tmp.File("data/vellumix").c_str(), 0700), 0);
  ASSERT_THAT(EnsureAll(), IsOk());
  EXPECT_EQ(modeOf(tmp.File("data/vellumix")), 0700u);
  EXPECT_EQ(modeOf(tmp.File("config/vellumix")), 0755u);
}

TEST_F(XdgTest, EnsureAllWithoutHomeCreatesNothing) {
  TempDir tmp;
  // The data home is given, but the config home needs HOME: the config error is reported and
  // not even the data directory is made.
  set("XDG_DATA_HOME", tmp.File("data"));
  EXPECT_THAT(EnsureAll(), ErrorIs(ErrHomeNotSet));
  EXPECT_THAT(EnsureAll(),
              ErrorMessage("xdg: config dir: xdg: HOME is not set and no XDG override provided"));
  // Looks at the parent, so a leftover "data" without "vellumix" inside would fail too.
  EXPECT_FALSE(base::Exists(tmp.File("data")));

  ::unsetenv("XDG_DATA_HOME");
  set("HOME", "");
  // Now neither directory can be resolved, and the data error is the one reported.
  EXPECT_THAT(EnsureAll(),
              ErrorMessage("xdg: data dir: xdg: HOME is not set and no XDG override provided"));
}

TEST_F(XdgTest, EnsureAllStopsAtTheFirstDirectoryThatCannotBeMade) {
  TempDir tmp;
  // A regular file used as a parent directory makes mkdir fail with ENOTDIR, even when the tests
  // run as root.
  const std::string file = tmp.File("file");
  std::ofstream(file) << "x";
  set("XDG_DATA_HOME", file);
  set("XDG_CONFIG_HOME", tmp.File("config"));
  const base::Status status = EnsureAll();
  EXPECT_THAT(status, ErrorMessage("xdg: mkdir \"" + file + "/vellumix\": mkdir " + file +
                                   ": not a directory"));
  EXPECT_EQ(status.error().Errno(), ENOTDIR);
  EXPECT_FALSE(base::Exists(tmp.File("config")));

  // The config directory fails after the data directory was made.
  set("XDG_DATA_HOME", tmp.File("data"));
  set("XDG_CONFIG_HOME", file);
  EXPECT_THAT(EnsureAll(), ErrorMessage("xdg: mkdir \"" + file + "/vellumix\": mkdir " + file +
                                        ": not a directory"));
  // What was made before the failure stays; there is no rollback.
  EXPECT_TRUE(base::Exists(tmp.File("data/vellumix")));
}

}  // namespace
}  // namespace vellumix::xdg
