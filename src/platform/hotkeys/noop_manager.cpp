// The do-nothing manager used on Wayland and when no display is known.

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "base/strings.h"
#include "platform/hotkeys/manager.h"

namespace vellumix::hotkeys {
namespace {

// Keeps no registrations, only whether it was closed, so callers can follow the same sequence of
// calls as with the X11 manager.
class noopManager final : public HotkeyManager {
 public:
  explicit noopManager(std::shared_ptr<base::Logger> log) : log_(std::move(log)) {}

  base::Status Close() override {
    log_->Debug("hotkeys: noop close (Wayland/headless)");
    closed_ = true;
    return base::Ok();
  }

  // The callback is dropped unused. Registering the same shortcut twice succeeds both times, as
  // nothing is remembered to compare with.
  base::Status Register(const Shortcut& shortcut, Callback) override {
    if (closed_) {
      return base::Error(ErrClosed).WithDetail("register " + base::Quote(shortcut.Raw));
    }
    log_->Debug("hotkeys: noop register (Wayland/headless)", {{"shortcut", shortcut.Raw}});
    return base::Ok();
  }

  // Succeeds even for a shortcut that was never registered, and after Close.
  base::Status Unregister(const Shortcut& shortcut) override {
    log_->Debug("hotkeys: noop unregister (Wayland/headless)", {{"shortcut", shortcut.Raw}});
    return base::Ok();
  }

 private:
  std::shared_ptr<base::Logger> log_;
  // Atomic because Close and Register may run on different threads and no mutex guards them here.
  std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<HotkeyManager> NewNoopManager(std::shared_ptr<base::Logger> log) {
  return std::make_unique<noopManager>(std::move(log));
}

}  // namespace vellumix::hotkeys
