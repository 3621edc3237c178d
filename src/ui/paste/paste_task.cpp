#include "ui/paste/paste_task.h"

#include <utility>

#include "base/logger.h"
#include "clipboard/focus.h"

namespace vellumix::ui {

namespace {

// Registers a suspended shortcut again kHotkeyRestoreDelay after it goes out of scope, on a task
// of its own, whichever way the paste task ends.
class RestoreLater {
 public:
  RestoreLater(const PasteHotkeyHook& hook, base::TaskGroup& tasks) : hook_(hook), tasks_(tasks) {}
  RestoreLater(const RestoreLater&) = delete;
  RestoreLater& operator=(const RestoreLater&) = delete;
  ~RestoreLater() {
    if (!armed_) return;
    tasks_.Spawn([hook = hook_](const base::Context& ctx) {
      if (!base::SleepFor(ctx, kHotkeyRestoreDelay)) return;
      auto log = base::Logger::Default();
      if (auto st = hook.manager->Register(hook.shortcut, hook.handler); !st) {
        log->Warn("pasteClip: failed to restore hotkey",
                  {{"shortcut", hook.shortcut.String()}, {"error", st.error()}});
      } else {
        log->Debug("pasteClip: restored popup hotkey");
      }
    });
  }
  void Arm() { armed_ = true; }

 private:
  const PasteHotkeyHook& hook_;
  base::TaskGroup& tasks_;
  bool armed_ = false;
};

}  // namespace

PasteSteps NewPasteSteps(std::function<void(const std::string& body)> notify) {
  PasteSteps steps;
  steps.activate = [](const std::string& windowID) { return clipboard::ActivateWindow(windowID); };
  steps.paste = [](const std::string& windowID, PasteKind kind, const std::string& text) {
    return AutoPaste(windowID, kind, text, ProcessPrimaryWriter());
  };
  steps.notify = std::move(notify);
  return steps;
}

void RunPasteTask(const base::Context& ctx, const domain::Clip& clip, const std::string& previous,
                  const PasteHotkeyHook& hook, const PasteSteps& steps, base::TaskGroup& tasks) {
  auto log = base::Logger::Default();
  if (!previous.empty()) {
    log->Debug("pasteClip: activating previous window", {{"window_id", previous}});
    if (auto st = steps.activate(previous); !st) {
      log->Warn("pasteClip: activate previous window failed",
                {{"window_id", previous}, {"error", st.error()}});
      steps.notify("auto-paste: could not reactivate previous window: " + st.error().Message());
      if (!base::SleepFor(ctx, kFallbackSettle)) return;
    } else {
      // The desktop returns once the window is active and has the focus: no settling needed.
      log->Debug("pasteClip: previous window activated");
    }
  } else {
    log->Warn("pasteClip: previous window id empty, falling back to 150ms sleep");
    if (!base::SleepFor(ctx, kFallbackSettle)) return;
  }

  log->Debug("pasteClip: sending paste shortcut",
             {{"target_window_id", previous}, {"clip_type", clip.Type.String()}});
  const PasteKind kind = clip.Type == domain::ClipType::kImage ? PasteKind::Image : PasteKind::Text;

  // Declared before the suspension: whatever happens from here on, a suspended shortcut is
  // registered again.
  RestoreLater restore(hook, tasks);
  if (hook.manager != nullptr && hook.handler) {
    if (auto st = hook.manager->Unregister(hook.shortcut); !st) {
      log->Warn("pasteClip: failed to suspend hotkey",
                {{"shortcut", hook.shortcut.String()}, {"error", st.error()}});
    } else {
      log->Debug("pasteClip: suspended popup hotkey");
      restore.Arm();
    }
  }

  // The shortcut's ungrab is done when Unregister returns (it waits for the server), so the key
  // stroke that follows cannot reach it.
  if (ctx.Done()) return;

  if (auto st = steps.paste(previous, kind, clip.Content); !st) {
    log->Warn("pasteClip: AutoPaste failed", {{"error", st.error()}});
    steps.notify(st.error().Message());
  }
}

}  // namespace vellumix::ui
