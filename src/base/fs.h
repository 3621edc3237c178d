#pragma once
// Small file-system helpers: lexical path join and clean, directory creation, atomic writes.
//
// THREAD-SAFETY: pure functions and single system calls; safe from any thread.

#include <sys/types.h>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumix::base {

// Cleans a path lexically, without looking at the file system: duplicate and trailing separators
// removed,
// "." elements dropped, ".." elements resolved against the preceding element; "" becomes ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with '/' and cleans the result; all elements empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> elements);

// The last element of a cleaned path, and everything before it.
std::string BaseName(std::string_view path);
std::string DirName(std::string_view path);

// Creates `path` and all missing parents with `mode` (before the umask). An existing directory is
// accepted and left alone. Errors: "mkdir <path>: <system error>", for the level that failed.
Status MkdirAll(const std::string& path, mode_t mode);

// Writes `data` to a temporary file in the same directory (name `<prefix>*<suffix>`, mode `mode`),
// flushes it, and renames it onto `path`. On any failure the temporary file is removed and `path`
// is untouched.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                       std::string_view tmpPrefix = ".tmp-", std::string_view tmpSuffix = ".tmp");

// Reads a whole file. Errors: "open <path>: <system error>" or "read <path>: <system error>".
Result<std::string> ReadFile(const std::string& path);

// True when `path` names an existing file or directory (lstat).
bool Exists(const std::string& path);

// The value of an environment variable, or "" when unset.
std::string Getenv(const char* name);

}  // namespace vellumix::base
