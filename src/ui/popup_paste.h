#pragma once
// PopupPaste: the popup's paste flow. Pasting a clip puts it back on the clipboard through the
// clipboard service, then hides the popup; to copy without pasting ends there. With auto-paste on,
// the paste task (ui/paste/paste_task.h) then gives the focus back to the window that had it when
// the popup was shown and sends it the paste key stroke, the popup's global shortcut suspended
// meanwhile. One paste at a time: a paste asked for while one is being read or written is ignored.
// A failed restore is shown over the popup, which stays open; a popup shown again while the clip
// was being written stays, and nothing is pasted over it.
//
// Ownership: owned by PopupWindow. Borrows the clipboard service, the hotkey manager of the hook,
// the popup's actions and task group (the restore, the paste task and the shortcut's later
// restore run there; the popup cancels and waits for them before it goes) and the popup itself
// through PopupPaste::Popup; all of them outlive it.
//
// THREAD-SAFETY: SetHook, RecordActiveWindow, SetOwnWindow and PreviousWindowID may be called from
// any thread (the paste task reads what they write); everything else runs on the GUI thread.

#include <QString>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/task_group.h"
#include "domain/clip.h"
#include "platform/hotkeys/manager.h"
#include "ui/gui_task.h"

namespace vellumix::actions {
class Service;
}  // namespace vellumix::actions

namespace vellumix::clipboard {
class Service;
}

namespace vellumix::ui {

// The deadline of each clip action run off the GUI thread: a restore together with the read of
// auto_paste, a pin, a delete, the read of a whole clip.
inline constexpr std::chrono::seconds kActionDeadline{2};

class PopupPaste {
 public:
  // What the paste does to the popup.
  class Popup {
   public:
    virtual void showError(const QString& text) = 0;
    virtual void Hide() = 0;
    // How many times the popup has been shown (PopupFocus::Shows).
    virtual std::uint64_t shows() const = 0;

   protected:
    ~Popup() = default;
  };

  PopupPaste(Popup& popup, clipboard::Service& clipSvc, actions::Service* clipActions,
             GuiActions& actions, base::TaskGroup& tasks);
  PopupPaste(const PopupPaste&) = delete;
  PopupPaste& operator=(const PopupPaste&) = delete;

  // The popup's global shortcut, suspended around the paste key stroke and registered again with
  // `handler` afterwards. A null manager or an empty handler clears the hook.
  void SetHook(hotkeys::HotkeyManager* manager, hotkeys::Shortcut shortcut,
               hotkeys::Callback handler);
  // `id` was the active window when the popup was asked to show: it becomes the window a paste
  // goes to, unless it is the popup's own window.
  void RecordActiveWindow(const std::string& id);
  // The popup's own X window id, once it is shown.
  void SetOwnWindow(std::string id);
  // The window a paste goes to ("" before one was recorded).
  std::string PreviousWindowID() const;

  // kPaste restores the clip and, with auto-paste on, sends the paste key stroke; kCopyOnly only
  // restores it.
  enum class RestoreMode { kPaste, kCopyOnly };
  // Restores `clip`, hides the popup and, for kPaste with auto-paste on, starts the paste task.
  // Ignored while a paste is under way.
  void pasteClip(domain::Clip clip, RestoreMode mode = RestoreMode::kPaste);

  // A paste is being read or written: further pastes are ignored until it has ended. The popup
  // sets it while it reads the whole of a big clip before pasting it.
  bool Pasting() const { return pasting_; }
  void SetPasting(bool pasting) { pasting_ = pasting; }

 private:
  void pasteTask(const base::Context& ctx, const domain::Clip& clip);

  Popup& popup_;
  clipboard::Service* const clipSvc_;
  actions::Service* const clipActions_;  // restores go through it
  GuiActions& actions_;
  base::TaskGroup& tasks_;
  bool pasting_ = false;

  // Shared with other threads: the paste hook and the window ids. GUARDED_BY(hookMu_).
  mutable std::mutex hookMu_;
  hotkeys::HotkeyManager* pasteHotkeyHotkeyMgr_ = nullptr;
  hotkeys::Shortcut pasteHotkeyShortcut_;
  hotkeys::Callback pasteHotkeyHandler_;
  std::string previousWindowID_;
  std::string ownWindowID_;  // the popup's own X window id once shown
};

}  // namespace vellumix::ui
