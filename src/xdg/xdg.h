#pragma once
// The per-user directories: the data directory (database, socket, images) and the config
// directory, resolved from XDG_DATA_HOME / XDG_CONFIG_HOME with HOME as the fallback.
//
// An environment value is used as it is (no test that it is absolute); paths are joined and
// cleaned lexically.
//
// THREAD-SAFETY: reads the environment; safe from any thread as long as nobody changes the
// environment at the same time.

#include <string>

#include "base/error.h"

namespace vellumix::xdg {

// HOME is unset or empty and the XDG variable that would have spared it is unset or empty too.
inline constexpr base::ErrorKind ErrHomeNotSet{"xdg: HOME is not set and no XDG override provided"};

// The name of the program's directory inside the data and config homes.
inline constexpr std::string_view kAppDirName = "vellumix";

// The database's file name inside the data directory (the socket's and the lock's depend on the
// display, see control/instance_name.h).
inline constexpr std::string_view kDatabaseFileName = "vellumix.db";

// The data home joined with "vellumix". Fails with "xdg: data dir: <home error>".
base::Result<std::string> DataDir();

// The config home joined with "vellumix". Fails with "xdg: config dir: <home error>".
base::Result<std::string> ConfigDir();

// Resolves DataDir, then ConfigDir (either error returned unchanged), then creates the data
// directory and after it the config directory, with all missing parents, mode 0755 before the
// umask. Existing directories are accepted and their permissions left alone. The first failure
// stops it with "xdg: mkdir \"<dir>\": <error of the directory creation>".
base::Status EnsureAll();

}  // namespace vellumix::xdg
