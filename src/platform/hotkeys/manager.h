#pragma once
// Global keyboard shortcuts: the parsed Shortcut, the HotkeyManager that grabs it for the whole
// screen, and its two implementations (an X11 one and one that does nothing, used on Wayland and
// when no display is known).
//
// A registration calls its callback once per press of the combination, each time on a short-lived
// task of the manager's own, so callbacks must be safe to call from any thread (post GUI work to
// the GUI thread). Unregister and Close end the registration's listener at once and release the
// grab; Close also waits for the callbacks still running, so that whatever they point to may be
// destroyed once it returns.
//
// THREAD-SAFETY: Register, Unregister and Close may be called from any thread; a manager
// serialises them itself. A callback must not call Close (it would wait for itself).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "domain/shortcut.h"

namespace vellumix::hotkeys {

// The shortcut grammar lives in domain, where the settings validation uses it too; the names
// are the hotkeys component's as well.
inline constexpr const base::ErrorKind& ErrInvalidShortcut = domain::ErrInvalidShortcut;
inline constexpr base::ErrorKind ErrAlreadyRegistered{"hotkeys: shortcut already registered"};
inline constexpr base::ErrorKind ErrNotRegistered{"hotkeys: shortcut not registered"};
inline constexpr base::ErrorKind ErrClosed{"hotkeys: manager closed"};
// The grab was refused because another X client holds the combination (another program, or
// another user's instance on the same display).
inline constexpr base::ErrorKind ErrShortcutTaken{"hotkeys: shortcut taken by another program"};

using domain::DisplayShortcut;
using domain::kModAlt;
using domain::kModCtrl;
using domain::kModShift;
using domain::kModSuper;
using domain::ParseShortcut;
using domain::Shortcut;

// Called once per press of a registered combination, on a thread of its own.
using Callback = std::function<void()>;

class HotkeyManager {
 public:
  virtual ~HotkeyManager() = default;

  // Releases every registration, ends every listener and waits for the callbacks still running.
  // Afterwards Register fails with ErrClosed (a shortcut restored late, e.g. after a paste during
  // shut-down, must not call into windows being destroyed). Safe to call more than once; a
  // second call finds nothing left and succeeds.
  virtual base::Status Close() = 0;

  // Grabs the combination and calls `callback` on every press. Fails with ErrClosed after Close,
  // with ErrAlreadyRegistered when a registration with the same Raw text exists, or with "hotkeys:
  // register "<shortcut>": <reason>" when the grab cannot be made (no display, combination held by
  // another client; that error is also ErrShortcutTaken).
  virtual base::Status Register(const Shortcut& shortcut, Callback callback) = 0;

  // Releases the registration found by `shortcut.Raw`. Fails with ErrNotRegistered when there is
  // none. After success, Register of the same shortcut works again (the popup suspends and
  // restores its shortcut this way around a synthetic paste key stroke).
  virtual base::Status Unregister(const Shortcut& shortcut) = 0;
};

// Chooses the manager from the environment once: WAYLAND_DISPLAY set -> the do-nothing manager
// (and a desktop notice telling the user to bind `vellumix --popup` by hand to `shortcut`, the
// configured popup shortcut); else DISPLAY set -> the X11 manager; else the do-nothing manager.
// Never fails. Logs which it chose.
std::unique_ptr<HotkeyManager> New(std::shared_ptr<base::Logger> log, std::string_view shortcut);

// The manager that accepts every request and never calls back (Wayland, no display).
std::unique_ptr<HotkeyManager> NewNoopManager(std::shared_ptr<base::Logger> log);

// The X11 manager. Each registration opens its own connection to `displayName` (empty: the
// DISPLAY environment variable, read at registration time).
std::unique_ptr<HotkeyManager> NewX11Manager(std::shared_ptr<base::Logger> log,
                                             std::string displayName = {});

}  // namespace vellumix::hotkeys
