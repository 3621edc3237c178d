// Where the front program and the GUI part find each other, in both layouts, on real files.

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "launch/launch.h"
#include "support/temp_dir.h"

namespace vellumix::launch {
namespace {

using vellumix::testing::TempDir;

// The stream is a temporary, closed at the end of its statement, and chmod then sets the exact
// mode whatever the umask is. A failed ASSERT leaves only this function, not the test that called
// it.
void makeFile(const std::string& path, mode_t mode) {
  ASSERT_TRUE(base::MkdirAll(base::DirName(path), 0755));
  std::ofstream(path) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// One set of files and the answer expected in each direction: from front to GUI part, and from GUI
// part to front.
struct Layout {
  const char* name;
  std::vector<const char*> executables;  // relative to the temporary root, mode 0755
  std::vector<const char*> plainFiles;   // mode 0644
  const char* front;
  const char* wantGui;    // "" when none is found
  const char* gui;        // the GUI part asked for its front
  const char* wantFront;  // relative; the GUI's own path when no front exists
};

TEST(LaunchPaths, FrontAndGuiPartFindEachOther) {
  // The GUI part is libexec/vellumix beside the front in a build tree, but
  // ../libexec/vellumix/vellumix seen from bin when installed. It counts only if executable. With
  // no front to be found, the GUI part gets its own path back.
  const std::vector<Layout> layouts = {
      {"build tree",
       {"b/vellumix", "b/libexec/vellumix"},
       {},
       "b/vellumix",
       "b/libexec/vellumix",
       "b/libexec/vellumix",
       "b/vellumix"},
      {"installed",
       {"usr/bin/vellumix", "usr/libexec/vellumix/vellumix"},
       {},
       "usr/bin/vellumix",
       "usr/libexec/vellumix/vellumix",
       "usr/libexec/vellumix/vellumix",
       "usr/bin/vellumix"},
      {"GUI part missing", {"b/vellumix"}, {}, "b/vellumix", "", "b/vellumix", "b/vellumix"},
      {"GUI part not executable",
       {"b/vellumix"},
       {"b/libexec/vellumix"},
       "b/vellumix",
       "",
       "b/libexec/vellumix",
       "b/vellumix"},
      {"front missing",
       {"usr/libexec/vellumix/vellumix"},
       {},
       "usr/bin/vellumix",
       "usr/libexec/vellumix/vellumix",
       "usr/libexec/vellumix/vellumix",
       "usr/libexec/vellumix/vellumix"},
      {"a renamed copy is its own front",
       {"opt/vx-dev"},
       {},
       "opt/vx-dev",
       "",
       "opt/vx-dev",
       "opt/vx-dev"},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // A new root for each case, so files of an earlier layout cannot be found by a later one.
    TempDir root;
    for (const char* f : layout.executables) makeFile(root.File(f), 0755);
    for (const char* f : layout.plainFiles) makeFile(root.File(f), 0644);
    // An empty expectation must stay empty; joined to the root it would become a path.
    const std::string wantGui = *layout.wantGui == '\0' ? std::string() : root.File(layout.wantGui);
    // Both sides are cleaned, so a result spelled with ".." still compares equal. The front itself
    // need not exist: "front missing" asks for usr/bin/vellumix, which is never made, and still
    // finds the GUI part.
    EXPECT_EQ(base::CleanPath(GuiPartFor(root.File(layout.front))), base::CleanPath(wantGui));
    EXPECT_EQ(base::CleanPath(FrontProgramFor(root.File(layout.gui))),
              base::CleanPath(root.File(layout.wantFront)));
  }
}

TEST(LaunchPaths, SelfPathIsThisTestProgram) {
  const std::string self = SelfPath();
  ASSERT_FALSE(self.empty());
  // Holds only while the test binary keeps this name.
  EXPECT_EQ(base::BaseName(self), "launch_test");
}

}  // namespace
}  // namespace vellumix::launch
