/*
 * Keeps one global shortcut registered by parsing its text and handing the result to the hotkey
 * manager with a shared handler. Start tries the stored text and then the fallbacks, while Change
 * swaps combinations and rolls back on refusal; both update current_ and registered_ under mu_.
 * NoticeFor turns the outcome of Start into user text and touches none of that state.
 */
#include "app/popup_shortcut.h"

#include <algorithm>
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
  // The manager and onRegistered_ are given this same handler. Both calls run with mu_ held, so
  // onRegistered_ should not call back into this object.
  hotkeys::Callback handler = show_;
  VX_TRY(manager_.Register(*parsed, handler));
  if (onRegistered_) onRegistered_(&manager_, *parsed, handler);
  return base::Ok();
}

base::Status PopupShortcut::unregisterText(const std::string& text) {
  auto parsed = hotkeys::ParseShortcut(text);
  // Text that does not parse can never have passed registerText, so there is nothing to release
  // and this counts as success.
  if (!parsed) return base::Ok();
  return manager_.Unregister(*parsed);
}

PopupShortcut::Started PopupShortcut::Start(const std::string& text,
                                            const std::vector<std::string>& fallbacks) {
  base::MutexLock g(mu_);
  current_ = text;
  Started started;
  // This error is kept even when a fallback succeeds below, which is how NoticeFor knows that
  // there is something to tell.
  started.wanted = registerText(text);
  if (started.wanted) {
    registered_ = true;
    started.inForce = text;
    return started;
  }
  // Seeded with the text that just failed: for "Ctrl+Alt+H" with fallbacks "Ctrl+Alt+H" and
  // "Ctrl+Shift+V", the first is skipped and the second tried. Texts are compared exactly, so
  // another spelling of the same combination is tried again.
  std::vector<std::string> tried = {text};
  for (const std::string& fallback : fallbacks) {
    if (std::find(tried.begin(), tried.end(), fallback) != tried.end()) continue;
    tried.push_back(fallback);
    if (base::Status st = registerText(fallback); !st) {
      log_->Debug("fallback shortcut not available",
                  {{"shortcut", fallback}, {"error", st.error()}});
      continue;
    }
    current_ = fallback;
    registered_ = true;
    started.inForce = fallback;
    return started;
  }
  registered_ = false;
  return started;
}

base::Status PopupShortcut::Change(const hotkeys::Shortcut& shortcut) {
  base::MutexLock g(mu_);
  // False when nothing was registered, so the rollback below takes back only what this call let
  // go.
  const bool released = registered_ && static_cast<bool>(unregisterText(current_));
  base::Status st = registerText(shortcut.Raw);
  if (st) {
    current_ = shortcut.Raw;
    registered_ = true;
    return st;
  }
  // The old combination was ours a moment ago: take it back, so that the popup keeps a shortcut.
  if (released) {
    if (base::Status again = registerText(current_); !again) {
      registered_ = false;
      log_->Warn("failed to register global hotkey",
                 {{"shortcut", current_}, {"error", again.error()}});
    }
  }
  // The caller gets the refusal of the new shortcut even when the old one was taken back.
  return st;
}

std::string PopupShortcut::Current() const {
  base::MutexLock g(mu_);
  return current_;
}

bool PopupShortcut::Registered() const {
  base::MutexLock g(mu_);
  return registered_;
}

std::optional<ShortcutNotice> NoticeFor(const std::string& wanted,
                                        const PopupShortcut::Started& started) {
  if (started.wanted) return std::nullopt;
  const std::string name = hotkeys::DisplayShortcut(wanted);
  std::string why = "cannot be registered";
  if (started.wanted.error().Is(hotkeys::ErrShortcutTaken)) {
    why = "is taken by another program";
  } else if (started.wanted.error().Is(hotkeys::ErrInvalidShortcut)) {
    why = "is not a valid shortcut";
  }
  ShortcutNotice notice;
  notice.title = "Vellumix — shortcut not available";
  // The wanted text failed if this point is reached, so a non-empty inForce is a fallback.
  if (!started.inForce.empty()) {
    const std::string instead = hotkeys::DisplayShortcut(started.inForce);
    notice.body =
        fmt::format("{} {}. Vellumix uses {} instead; choose another shortcut in Settings.", name,
                    why, instead);
    notice.tooltipLine = fmt::format("Shortcut {} {}: using {}", name, why, instead);
  } else {
    notice.body = fmt::format(
        "{} {}. Vellumix has no shortcut now: open the history from the tray icon, or choose "
        "another shortcut in Settings.",
        name, why);
    notice.tooltipLine = fmt::format("Shortcut {} {}: no shortcut", name, why);
  }
  return notice;
}

}  // namespace vellumix::app
