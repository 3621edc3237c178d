/*
 * Derives the data and config directories from the environment, taking HOME only when the XDG
 * variable is empty, and appends the program's directory name. EnsureAll goes through the same two
 * lookups and creates nothing until both have succeeded.
 */
#include "xdg/xdg.h"

#include <array>

#include "base/fs.h"
#include "base/strings.h"

namespace vellumix::xdg {

namespace {

base::Result<std::string> unixHome() {
  std::string home = base::Getenv("HOME");
  if (home.empty()) return ErrHomeNotSet;
  return home;
}

base::Result<std::string> dataHome() {
  if (std::string dir = base::Getenv("XDG_DATA_HOME"); !dir.empty()) return dir;
  const std::string home = VX_TRY(unixHome());
  // With HOME=/home/u this is /home/u/.local/share, and DataDir returns
  // /home/u/.local/share/vellumix.
  return base::JoinPath({home, ".local", "share"});
}

base::Result<std::string> configHome() {
  if (std::string dir = base::Getenv("XDG_CONFIG_HOME"); !dir.empty()) return dir;
  const std::string home = VX_TRY(unixHome());
  return base::JoinPath({home, ".config"});
}

}  // namespace

base::Result<std::string> DataDir() {
  const std::string home = VX_TRY_WRAP(dataHome(), "xdg: data dir");
  return base::JoinPath({home, kAppDirName});
}

base::Result<std::string> ConfigDir() {
  const std::string home = VX_TRY_WRAP(configHome(), "xdg: config dir");
  return base::JoinPath({home, kAppDirName});
}

base::Status EnsureAll() {
  const std::string data = VX_TRY(DataDir());
  const std::string config = VX_TRY(ConfigDir());
  // Data comes first; if creating the config directory fails, the data directory stays in place.
  for (const std::string& dir : std::array{data, config}) {
    if (base::Status made = base::MkdirAll(dir, 0755); !made) {
      return made.error().Wrap("xdg: mkdir " + base::Quote(dir));
    }
  }
  return base::Ok();
}

}  // namespace vellumix::xdg
