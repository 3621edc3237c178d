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
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/logger.h"
#include "hotkeys/manager.h"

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

  // Start-up: makes `text` current and registers it. Errors as for Change.
  base::Status Start(const std::string& text);

  // The settings window saved a new shortcut: releases the current one and registers the new
  // one, which becomes current. On failure the error is "invalid shortcut %q: <parser error>"
  // or the manager's, the previous shortcut is registered again (WARN "failed to register
  // global hotkey" when even that fails) and stays current.
  base::Status Change(const hotkeys::Shortcut& shortcut);

  // The current shortcut text.
  std::string Current() const;

 private:
  base::Status registerText(const std::string& text);  // REQUIRES: mu_ is held
  base::Status unregisterText(const std::string& text);

  hotkeys::HotkeyManager& manager_;
  std::function<void()> show_;
  RegisteredFn onRegistered_;
  std::shared_ptr<base::Logger> log_;
  mutable std::mutex mu_;
  std::string current_;  // GUARDED_BY(mu_)
};

}  // namespace vellumix::app
