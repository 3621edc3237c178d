/*
 * Switches starting at login on and off through an XDG desktop entry, and also recognises and
 * removes a systemd user unit. Enable writes only the desktop entry, whereas Disable and IsEnabled
 * deal with the entry first and then with the unit if systemctl can be run. Reconcile compares
 * IsEnabled with the wanted state and calls Enable or Disable only on a difference. Nothing is
 * cached, so each call looks at the environment, the files and systemctl afresh.
 */
#include "integration/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "integration/app_id.h"
#include "launch/launch.h"
#include "xdg/xdg.h"

namespace vellumix::autostart {
namespace {

// Each systemctl run is bounded: a user manager that does not answer must not hold up the
// start-up or the settings window for long.
constexpr std::chrono::milliseconds kSystemctlTimeout{3000};

const base::ErrorKind kHomeNotSet{"autostart: HOME not set"};

std::string unitName() { return std::string(tray::kAppID) + ".service"; }

base::Result<std::string> autostartDir() {
  // Called only for its error; the path is put together from the environment below. HOME must be
  // set even when XDG_CONFIG_HOME decides the result.
  VX_TRY(xdg::ConfigDir());
  const std::string home = base::Getenv("HOME");
  if (home.empty()) return base::Error(kHomeNotSet);
  const std::string config = base::Getenv("XDG_CONFIG_HOME");
  if (!config.empty()) return base::JoinPath({config, "autostart"});
  return base::JoinPath({home, ".config", "autostart"});
}

base::Result<std::string> autostartFile() {
  std::string dir = VX_TRY(autostartDir());
  return base::JoinPath({dir, "vellumix.desktop"});
}

base::Result<std::string> unitFile() {
  const std::string home = base::Getenv("HOME");
  if (home.empty()) return base::Error(kHomeNotSet);
  return base::JoinPath({home, ".config", "systemd", "user", unitName()});
}

// A system call's failure on a file: "<op> <path>: <system error>".
base::Error pathError(const char* op, const std::string& path, int errnum) {
  // The error number arrives as an argument, so building the strings here cannot disturb it.
  return base::Error::FromErrno(errnum).Wrap(std::string(op) + " " + path);
}

// A failing exit status is kept as data instead of becoming an error, because is-enabled prints
// "disabled" and exits non-zero for what is a valid answer.
struct systemctlResult {
  std::string output;                  // standard output and standard error, trimmed
  std::optional<base::Error> failure;  // why the command failed, when it did
};

// Runs `systemctl --user <args>`. An error means it could not be run at all (or was stopped at
// the time limit).
base::Result<systemctlResult> systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), "--user");
  base::RunOptions opts;
  opts.timeout = kSystemctlTimeout;
  base::RunOutput out = VX_TRY(base::Run("systemctl", args, opts));
  if (out.timedOut) return base::Error("systemctl did not finish within the time limit");
  systemctlResult r;
  // Trimming matters because unitEnabled compares the whole output with single words, and
  // systemctl ends its line with a newline.
  r.output = std::string(base::TrimSpace(out.out + out.err));
  r.failure = out.ExitError();
  return r;
}

bool systemdAvailable() {
  if (!base::LookPath("systemctl")) return false;
  // Running to the end is enough: a non-zero exit from status still gives true, a timeout gives
  // false.
  return systemctl({"status"}).has_value();
}

base::Result<bool> unitEnabled() {
  systemctlResult r = VX_TRY(systemctl({"is-enabled", unitName()}));
  // The printed word is judged before the exit status. An unlisted word with exit 0, such as
  // "enabled-runtime", counts as enabled; one with a failing exit, such as "masked", ends as an
  // error.
  const std::string& o = r.output;
  if (o == "enabled" || o == "alias" || o == "static" || o == "indirect" || o == "generated") {
    return true;
  }
  if (o == "disabled" || o == "not-found") return false;
  if (!r.failure) return true;
  // systemd 252 (Debian 12) answers a unit that does not exist with "Failed to get unit file
  // state for NAME: No such file or directory" instead of "not-found".
  if (o.find("No such file or directory") != std::string::npos) return false;
  return base::Error("autostart: systemctl is-enabled: " + r.failure->Message() + ": " + o);
}

base::Status disableUnit() {
  (void)systemctl({"disable", unitName()});
  // The unit is disabled while its file still exists, so that systemctl can find the links to
  // remove. That outcome is ignored, and a missing file counts as removed.
  std::string path = VX_TRY(unitFile());
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return pathError("remove", path, errno).Wrap("autostart: remove unit " + base::Quote(path));
  }
  return base::Ok();
}

// The XDG step of Enable; reports ErrXDGAlreadyInstalled for an identical existing file.
base::Status xdgEnable(const std::string& programPath) {
  std::string dir = VX_TRY_WRAP(autostartDir(), "autostart: xdg");
  if (base::Status st = base::MkdirAll(dir, 0755); !st) {
    return st.error().Wrap("autostart: mkdir " + base::Quote(dir));
  }
  const std::string text = VX_TRY(autostartFileText(programPath));
  const std::string path = base::JoinPath({dir, "vellumix.desktop"});
  if (auto existing = base::ReadFile(path)) {
    // The whole text is compared, so an entry naming another program path is replaced rather than
    // reported as installed.
    if (*existing == text) return ErrXDGAlreadyInstalled;
  } else if (existing.error().Errno() != ENOENT) {
    // Only a missing file leads on to writing; one that exists but cannot be read is left alone.
    return existing.error().Wrap("autostart: stat " + base::Quote(path));
  }
  if (base::Status st = base::WriteFileAtomic(path, text, 0644, ".vellumix-", ".tmp"); !st) {
    return st.error().Wrap("autostart: write " + base::Quote(path));
  }
  return base::Ok();
}

}  // namespace

base::Result<std::string> autostartFileText(std::string_view programPath) {
  // The path is turned into an Exec argument first, and a path that cannot be expressed fails
  // before any text is built. The text depends on nothing but the path, which xdgEnable's
  // comparison relies on.
  const std::string exec = VX_TRY_WRAP(DesktopExecArg(programPath), "autostart");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vellumix\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "Hidden=false\n"
         "X-GNOME-Autostart-enabled=true\n"
         "Categories=Utility;\n";
}

base::Status Enable(const std::string& programPath) {
  base::Status st = xdgEnable(programPath);
  if (st) return st;
  // An identical entry is reported as its own status, not as success, so callers can tell it from
  // a fresh write.
  if (st.error().Is(ErrXDGAlreadyInstalled)) return ErrAlreadyEnabled;
  return st.error().Wrap("autostart: xdg enable failed");
}

base::Result<bool> Disable() {
  std::string path = VX_TRY(autostartFile());
  // Reports the desktop entry alone: removing just a unit returns false. If the unit step fails,
  // the entry is already gone.
  bool removed = false;
  if (::unlink(path.c_str()) == 0) {
    removed = true;
  } else if (errno != ENOENT) {
    return pathError("remove", path, errno).Wrap("autostart: remove " + base::Quote(path));
  }
  if (systemdAvailable()) {
    if (base::Status st = disableUnit(); !st) return st.error();
  }
  return removed;
}

base::Result<bool> IsEnabled() {
  std::string path = VX_TRY(autostartFile());
  struct stat st;
  // The entry's presence decides, without reading it, and spares the systemctl runs. Those are
  // two, status and is-enabled, so with 3000 ms each the answer can take about 6 seconds.
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT) {
    return pathError("stat", path, errno).Wrap("autostart: stat " + base::Quote(path));
  }
  if (systemdAvailable()) return unitEnabled();
  return false;
}

base::Status Reconcile(bool want, const std::string& programPath) {
  // If the current state cannot be determined, nothing is changed. When it already matches,
  // programPath is not looked at.
  bool enabled = VX_TRY(IsEnabled());
  if (!want && enabled) {
    VX_TRY(Disable());
    return base::Ok();
  }
  if (want && !enabled) return Enable(programPath);
  return base::Ok();
}

std::string ProgramPath() {
  const std::string self = launch::SelfPath();
  // A bare name still works in an Exec line, where it is looked up in PATH.
  if (self.empty()) return "vellumix";
  return launch::FrontProgramFor(self);
}

}  // namespace vellumix::autostart
