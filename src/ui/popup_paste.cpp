#include "ui/popup_paste.h"

#include "actions/service.h"
#include "base/logger.h"
#include "clipboard/service.h"
#include "ui/notify.h"
#include "ui/paste/paste_task.h"

namespace vellumix::ui {

PopupPaste::PopupPaste(Popup& popup, clipboard::Service& clipSvc, actions::Service* clipActions,
                       GuiActions& actions, base::TaskGroup& tasks)
    : popup_(popup),
      clipSvc_(&clipSvc),
      clipActions_(clipActions),
      actions_(actions),
      tasks_(tasks) {}

void PopupPaste::SetHook(hotkeys::HotkeyManager* manager, hotkeys::Shortcut shortcut,
                         hotkeys::Callback handler) {
  std::lock_guard<std::mutex> g(hookMu_);
  if (manager == nullptr || !handler) {
    pasteHotkeyHotkeyMgr_ = nullptr;
    pasteHotkeyShortcut_ = {};
    pasteHotkeyHandler_ = nullptr;
    return;
  }
  pasteHotkeyHotkeyMgr_ = manager;
  pasteHotkeyShortcut_ = std::move(shortcut);
  pasteHotkeyHandler_ = std::move(handler);
}

void PopupPaste::RecordActiveWindow(const std::string& id) {
  std::lock_guard<std::mutex> g(hookMu_);
  // A second press of the shortcut while the popup is active must not make the popup its own
  // paste target.
  if (ownWindowID_.empty() || id != ownWindowID_) previousWindowID_ = id;
}

void PopupPaste::SetOwnWindow(std::string id) {
  std::lock_guard<std::mutex> g(hookMu_);
  ownWindowID_ = std::move(id);
}

std::string PopupPaste::PreviousWindowID() const {
  std::lock_guard<std::mutex> g(hookMu_);
  return previousWindowID_;
}

void PopupPaste::pasteClip(domain::Clip clip, RestoreMode mode) {
  // One paste at a time: a second Enter or click while the clipboard is being written is ignored.
  if (pasting_) return;
  pasting_ = true;
  struct Restored {
    base::Status status;
    bool autoPaste = false;
  };
  actions_.Run(
      kActionDeadline,
      [svc = clipSvc_, acts = clipActions_, clip, mode](const base::Context& ctx) {
        Restored r{acts->Copy(ctx, clip)};
        if (r.status && mode == RestoreMode::kPaste) r.autoPaste = svc->IsAutoPasteEnabled(ctx);
        return r;
      },
      // A copy: the arguments' order of evaluation is unspecified, so nothing is moved out of
      // `clip` while the task above may still be copying it.
      [this, clip, mode, shows = popup_.shows()](Restored& r) mutable {
        pasting_ = false;
        if (!r.status) {
          popup_.showError(QString::fromStdString(r.status.error().Message()));
          return;
        }
        // Shown again (the shortcut pressed) while the clipboard was being written: the user
        // asked for the popup, which stays, and nothing is pasted over it.
        if (shows != popup_.shows()) {
          base::Logger::Default()->Debug("popup: shown again during a restore; kept");
          return;
        }
        popup_.Hide();
        if (mode == RestoreMode::kCopyOnly) {
          base::Logger::Default()->Debug("popup: clip copied without pasting",
                                         {{"clip_id", clip.ID}});
          return;
        }
        if (!r.autoPaste) return;
        base::Logger::Default()->Debug("pasteClip: auto-paste path entered",
                                       {{"clip_type", clip.Type.String()},
                                        {"clip_id", clip.ID},
                                        {"previous_window_id", PreviousWindowID()}});
        tasks_.Spawn([this, clip = std::move(clip)](const base::Context& taskCtx) {
          pasteTask(taskCtx, clip);
        });
      });
}

void PopupPaste::pasteTask(const base::Context& ctx, const domain::Clip& clip) {
  std::string previous;
  PasteHotkeyHook hook;
  {
    std::lock_guard<std::mutex> g(hookMu_);
    previous = previousWindowID_;
    hook = {pasteHotkeyHotkeyMgr_, pasteHotkeyShortcut_, pasteHotkeyHandler_};
  }
  const PasteSteps steps =
      NewPasteSteps([](const std::string& body) { SendNotification("Vellumix", body); });
  RunPasteTask(ctx, clip, previous, hook, steps, tasks_);
}

}  // namespace vellumix::ui
