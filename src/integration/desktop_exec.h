#pragma once
// The program path written as the Exec value of a desktop entry (the menu entry and the
// autostart file), so that a desktop's key-file reader gives back exactly that path as the one
// argument, and nothing in it is taken for a field code or runs.
//
// THREAD-SAFETY: pure functions.

#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumix::autostart {

// A program path holding a line feed or a carriage return: a desktop entry value cannot carry it
// through every reader, so no entry is written for it.
inline constexpr base::ErrorKind ErrPathHasLineBreak{"program path contains a line break"};

// Exec value for `path` as one argument. In order:
//   1. a path holding any character the desktop entry format reserves (space, tab, " ' \ > < ~ |
//      & ; $ * ? # ( ) and backquote) is put in double quotes, with a backslash before each
//      double quote, backquote, dollar sign and backslash inside them;
//   2. every % is doubled, so that no field code appears;
//   3. the key-file string escapes are applied to the result: \ becomes \\ and a tab \t.
// A path holding a line feed or carriage return fails with ErrPathHasLineBreak:
// "program path contains a line break: "<path>"".
base::Result<std::string> DesktopExecArg(std::string_view path);

}  // namespace vellumix::autostart
