#pragma once
// Which executable is which. `vellumix` is a small front program that parses the switches and
// forwards to a running instance without loading the GUI toolkit; only a start that has to
// become the instance runs the GUI part, an executable that is also named "vellumix" (so that
// process listings, pidof and pkill show the name users know) and lives in a libexec folder:
//
//   build tree:  <dir>/vellumix         and  <dir>/libexec/vellumix
//   installed:   <prefix>/bin/vellumix  and  <prefix>/libexec/vellumix/vellumix
//
// THREAD-SAFETY: pure functions, plus reads of the file system.

#include <string>
#include <string_view>

namespace vellumix::launch {

// The absolute path of the running executable ("" when /proc cannot tell).
std::string SelfPath();

// The GUI part that belongs to the front program at `frontPath`: the first of the two layouts
// whose file is executable, "" when neither is.
std::string GuiPartFor(std::string_view frontPath);

// The front program that belongs to the executable at `path`: for a GUI part, the front of the
// layout it sits in when that file is executable; for anything else (or no front found) `path`
// itself. This is the path to write into desktop and autostart entries.
std::string FrontProgramFor(std::string_view path);

}  // namespace vellumix::launch
