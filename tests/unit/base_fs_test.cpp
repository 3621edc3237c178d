/*
 * Checks the path and file helpers: lexical path cleaning, directory creation, atomic writes and
 * the wording of their errors. The path checks touch no disk; most of the others work inside a
 * temporary directory and read modes and entries back through the system.
 */
#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace vellumix::base {
namespace {

using testing::IsOk;
using testing::TempDir;

TEST(FsTest, CleanAndJoinAreLexical) {
  struct Case {
    std::string in, want;
  };
  // A ".." cancels the name before it, is dropped at the root and is kept when nothing is left to
  // cancel: "rel/../../x" loses "rel" to the first one and keeps the second, giving "../x".
  const Case clean[] = {
      {"", "."},
      {"/", "/"},
      {"a//b/", "a/b"},
      {"/tmp/x/", "/tmp/x"},
      {"a/./b", "a/b"},
      {"a/../b", "b"},
      {"/../a", "/a"},
      {"../a/..", ".."},
      {"a/b/../..", "."},
      {"//a///b//", "/a/b"},
      {"rel/../../x", "../x"},
  };
  for (const auto& c : clean) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(JoinPath({"/tmp/x/", "vellumix"}), "/tmp/x/vellumix");
  // Empty parts are skipped, so they add no slash.
  EXPECT_EQ(JoinPath({"", "a", "", "b"}), "a/b");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(BaseName("/a/b.png"), "b.png");
  EXPECT_EQ(DirName("/a/b.png"), "/a");
}

TEST(FsTest, MkdirAllCreatesParentsAndLeavesExistingAlone) {
  TempDir tmp;
  std::string deep = tmp.File("a/b/c");
  ASSERT_THAT(MkdirAll(deep, 0755), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  // The mode now differs from the 0755 asked for below, so a second call that reset it would be
  // noticed.
  ASSERT_EQ(chmod(deep.c_str(), 0700), 0);
  ASSERT_THAT(MkdirAll(deep, 0755), IsOk());
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FsTest, MkdirAllReportsTheFailingPath) {
  TempDir tmp;
  ASSERT_THAT(WriteFileAtomic(tmp.File("file"), "x", 0600), IsOk());
  auto r = MkdirAll(tmp.File("file/sub"), 0755);
  ASSERT_FALSE(r.has_value());
  // The error names the component that is not a directory, not the full path requested.
  EXPECT_EQ(r.error().Message(), "mkdir " + tmp.File("file") + ": not a directory");
}

TEST(FsTest, WriteFileAtomicSetsModeAndLeavesNoTemporary) {
  TempDir tmp;
  std::string path = tmp.File("out.bin");
  ASSERT_THAT(WriteFileAtomic(path, "first", 0600), IsOk());
  ASSERT_THAT(WriteFileAtomic(path, "second", 0600), IsOk());
  EXPECT_EQ(ReadFile(path).value(), "second");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Counts the directory's entries after two writes; a leftover temporary file would make it more
  // than one.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(tmp.Path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(FsTest, FailedWriteLeavesNothingBehind) {
  if (geteuid() == 0) {
    // Root ignores directory permissions; use a missing directory instead.
    auto r = WriteFileAtomic("/nonexistent-vellumix-dir/x", "data", 0600);
    EXPECT_FALSE(r.has_value());
    return;
  }
  TempDir tmp;
  std::string dir = tmp.File("ro");
  // Without the write bit no file can be created inside, so the write has to fail.
  ASSERT_THAT(MkdirAll(dir, 0500), IsOk());
  EXPECT_FALSE(WriteFileAtomic(dir + "/x", "data", 0600).has_value());
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(FsTest, ReadFileMissing) {
  auto r = ReadFile("/nonexistent-vellumix-file");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "open /nonexistent-vellumix-file: no such file or directory");
}

}  // namespace
}  // namespace vellumix::base
