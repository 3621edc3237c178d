#include "app/popup_shortcut.h"

#include <utility>

#include <fmt/format.h>

#include "base/strings.h"

namespace vellumix::app {

PopupShortcut::PopupShortcut(hotkeys::HotkeyManager& manager, std::function<void()> show,
                             RegisteredFn onRegistered, std::shared_ptr<base::Logger> log,
                             std::string initial)
    : manager_(manager),
      show_(std::move(show)),
      onRegistered_(std::move(onRegistered)),
      log_(log ? std::move(log) : base::Logger::Default()),
      current_(std::move(initial)) {}

base::Status PopupShortcut::registerText(const std::string& text) {
  auto parsed = hotkeys::ParseShortcut(text);
  if (!parsed) {
    return parsed.error().WithMessage(
        fmt::format("invalid shortcut {}: {}", base::Quote(text), parsed.error().Message()));
  }
  hotkeys::Callback handler = show_;
  VX_TRY(manager_.Register(*parsed, handler));
  if (onRegistered_) onRegistered_(&manager_, *parsed, handler);
  return base::Ok();
}

base::Status PopupShortcut::unregisterText(const std::string& text) {
  auto parsed = hotkeys::ParseShortcut(text);
  if (!parsed) return base::Ok();
  return manager_.Unregister(*parsed);
}

base::Status PopupShortcut::Start(const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  current_ = text;
  return registerText(text);
}

base::Status PopupShortcut::Change(const hotkeys::Shortcut& shortcut) {
  std::lock_guard<std::mutex> g(mu_);
  const bool released = static_cast<bool>(unregisterText(current_));
  base::Status st = registerText(shortcut.Raw);
  if (st) {
    current_ = shortcut.Raw;
    return st;
  }
  // The old combination was ours a moment ago: take it back, so that the popup keeps a shortcut.
  if (released) {
    if (base::Status again = registerText(current_); !again) {
      log_->Warn("failed to register global hotkey",
                 {{"shortcut", current_}, {"error", again.error()}});
    }
  }
  return st;
}

std::string PopupShortcut::Current() const {
  std::lock_guard<std::mutex> g(mu_);
  return current_;
}

}  // namespace vellumix::app
