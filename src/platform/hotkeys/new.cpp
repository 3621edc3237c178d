// New: tells X11, Wayland and a missing display apart, once, from the environment.

#include <chrono>
#include <memory>
#include <utility>

#include "base/fs.h"
#include "base/process.h"
#include "platform/hotkeys/manager.h"
#include "platform/session.h"

namespace vellumix::hotkeys {
namespace {

// notify-send normally returns at once; a session bus that never answers must not hold up the
// start of the application for long.
constexpr std::chrono::milliseconds kNotifyTimeout{5000};

// Waits for notify-send for at most kNotifyTimeout. A failure is only logged at debug level, so
// the caller goes on to its do-nothing manager either way.
void sendWaylandNotice(base::Logger& log, std::string_view shortcut) {
  base::RunOptions opts;
  opts.timeout = kNotifyTimeout;
  auto out = base::Run(
      "notify-send",
      {"--icon=dialog-information", "--urgency=normal", "Vellumix — Wayland Hotkey Setup Required",
       "Global hotkeys are not available on Wayland.\n\n"
       "To use " +
           DisplayShortcut(shortcut) +
           ":\n"
           "Open System Settings → Keyboard → Custom Shortcuts\n"
           "Add a shortcut with command: vellumix --popup"},
      opts);
  // Without a result there is no exit status to look at, hence the return before out is
  // dereferenced.
  if (!out) {
    log.Debug("hotkeys: notify-send unavailable", {{"error", out.error()}});
    return;
  }
  if (auto err = out->ExitError()) {
    log.Debug("hotkeys: notify-send unavailable", {{"error", *err}});
  }
}

}  // namespace

// The session alone picks the branch; the two names are read for the log, and display also goes to
// the X11 manager.
std::unique_ptr<HotkeyManager> New(std::shared_ptr<base::Logger> log, std::string_view shortcut) {
  const std::string wayland = platform::WaylandDisplayName();
  const std::string display = platform::XDisplayName();
  const platform::Session session = platform::CurrentSession();
  if (session == platform::Session::Wayland) {
    log->Warn("hotkeys: Wayland detected — global hotkeys are not supported",
              {{"reason", "Wayland security model blocks unprivileged global key interception"},
               {"workaround", "bind your hotkey in System Settings → Keyboard → Custom Shortcuts"},
               {"command", "vellumix --popup"}});
    // Has to run before the return below, which moves log away.
    sendWaylandNotice(*log, shortcut);
    return NewNoopManager(std::move(log));
  }
  if (session == platform::Session::X11) {
    log->Info("hotkeys: X11 detected — global hotkeys enabled", {{"DISPLAY", display}});
    // Passing display on ties later registrations to the name read here, even if DISPLAY changes
    // afterwards.
    return NewX11Manager(std::move(log), display);
  }
  log->Warn("hotkeys: no display server detected — global hotkeys disabled",
            {{"DISPLAY", display}, {"WAYLAND_DISPLAY", wayland}});
  // Any session other than Wayland and X11 ends here; the caller still gets a usable manager,
  // whose Register succeeds without grabbing anything.
  return NewNoopManager(std::move(log));
}

}  // namespace vellumix::hotkeys
