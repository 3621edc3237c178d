#pragma once
// The popup's global shortcut: the text that is registered (or was last attempted) and the
// register / unregister steps shared by start-up and the settings window.
//
// A change releases the current combination and grabs the new one; when the new one is refused
// (held by another client, or not a shortcut at all), the old one is grabbed again and stays
// current, so a failed change never leaves the popup without its shortcut.
//
// Ownership: borrows the hotkey manager, which must outlive it.
// THREAD-SAFETY: Start, Change and Current may be called from any thread; they are serialised.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "base/mutex.h"
#include "platform/hotkeys/manager.h"

namespace vellumix::app {

class PopupShortcut {
 public:
  // Told about every successful registration: the manager, the shortcut and its handler (the
  // popup keeps them to suspend the shortcut around a paste).
  using RegisteredFn =
      std::function<void(hotkeys::HotkeyManager*, hotkeys::Shortcut, hotkeys::Callback)>;

  // `show` is the handler of every registration. `initial` is current until Start.
  PopupShortcut(hotkeys::HotkeyManager& manager, std::function<void()> show,
                RegisteredFn onRegistered, std::shared_ptr<base::Logger> log, std::string initial);

  // What Start put in force.
  struct Started {
    // Why `text` itself is not registered (Ok when it is). Errors as for Change.
    base::Status wanted = base::Ok();
    // The shortcut registered: `text`, one of the fallbacks, or empty when none could be.
    std::string inForce;
  };

  // Start-up: registers `text`; when it cannot be (held by another client, not a shortcut), each
  // of `fallbacks` in turn, skipping texts tried already. The first that registers becomes
  // current; when none does, `text` stays current with nothing registered.
  Started Start(const std::string& text, const std::vector<std::string>& fallbacks = {});

  // The settings window saved a new shortcut: releases the current one and registers the new
  // one, which becomes current. On failure the error is "invalid shortcut "<text>": <parser error>"
  // or the manager's, the previous shortcut is registered again (WARN "failed to register
  // global hotkey" when even that fails) and stays current.
  base::Status Change(const hotkeys::Shortcut& shortcut);

  // The current shortcut text.
  std::string Current() const;
  // Whether the current shortcut is registered (false after a Start that found none it could
  // register, until a Change succeeds).
  bool Registered() const;

 private:
  base::Status registerText(const std::string& text) REQUIRES(mu_);
  base::Status unregisterText(const std::string& text) REQUIRES(mu_);

  hotkeys::HotkeyManager& manager_;
  std::function<void()> show_;
  RegisteredFn onRegistered_;
  std::shared_ptr<base::Logger> log_;
  mutable base::Mutex mu_;
  std::string current_ GUARDED_BY(mu_);
  bool registered_ GUARDED_BY(mu_) = false;
};

// What the user is told when the stored shortcut is not the one in force after Start: a desktop
// notification and a line of the tray's tooltip.
struct ShortcutNotice {
  std::string title;
  std::string body;
  std::string tooltipLine;
};

// The notice for a Start of `wanted` that gave `started`, or nothing when `wanted` is in force.
//   title  "Vellumix — shortcut not available"
//   body   "Ctrl+Alt+H is taken by another program. Vellumix uses Ctrl+Shift+V instead; choose
//          another shortcut in Settings." With no shortcut in force: "... Vellumix has no
//          shortcut now: open the history from the tray icon, or choose another shortcut in
//          Settings." A stored text that is no shortcut "is not a valid shortcut", any other
//          failure "cannot be registered".
//   tooltip line  "Shortcut Ctrl+Alt+H is taken by another program: using Ctrl+Shift+V" or
//          "... : no shortcut".
std::optional<ShortcutNotice> NoticeFor(const std::string& wanted,
                                        const PopupShortcut::Started& started);

}  // namespace vellumix::app
