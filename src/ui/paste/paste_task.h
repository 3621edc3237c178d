#pragma once
// The auto-paste task: after the popup has put a clip back on the clipboard and hidden itself, it
// gives the focus back to the window that had it before the popup opened and sends that window
// the paste key stroke. Meanwhile the popup's own global shortcut is suspended, so that the key
// stroke cannot reach it, and registered again kHotkeyRestoreDelay later whatever happened.
//
// Order: activate the recorded window (the desktop returns once it is active and has the focus;
// kFallbackSettle when there is no recorded window or the activation failed, which also notifies
// the user), unregister the shortcut (done once the server has the ungrab), send the key stroke (a
// failure notifies the user). Every wait ends early when the task's context ends; the task then
// stops where it is, and a suspended shortcut is still registered again (by a task of `tasks`,
// which ends with it).
//
// Ownership: RunPasteTask borrows everything it is given; the hotkey manager must outlive
// `tasks`. THREAD-SAFETY: runs on the caller's thread (a task, never the GUI thread: it sleeps and
// waits on the display server); the steps it is given are called on that thread, the handler of a
// restored shortcut on the restore task.

#include <chrono>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/task_group.h"
#include "domain/clip.h"
#include "platform/hotkeys/manager.h"
#include "ui/paste/paste_shortcut.h"

namespace vellumix::ui {

inline constexpr std::chrono::milliseconds kFallbackSettle{150};
inline constexpr std::chrono::milliseconds kHotkeyRestoreDelay{300};

// The popup's global shortcut, suspended around the key stroke. A null manager or an empty
// handler means there is nothing to suspend.
struct PasteHotkeyHook {
  hotkeys::HotkeyManager* manager = nullptr;
  hotkeys::Shortcut shortcut;
  hotkeys::Callback handler;
};

// The outside world of the task, one slot per step; NewPasteSteps fills them with the real ones.
struct PasteSteps {
  // Gives the window the focus (clipboard::ActivateWindow).
  std::function<base::Status(const std::string& windowID)> activate;
  // Sends the paste key stroke to the focused window (AutoPaste, which also needs the clip's
  // text for a terminal's primary selection).
  std::function<base::Status(const std::string& windowID, PasteKind kind, const std::string& text)>
      paste;
  // Tells the user (a desktop notification titled "Vellumix").
  std::function<void(const std::string& body)> notify;
};

// The real steps: clipboard::ActivateWindow, AutoPaste (with ProcessPrimaryWriter) and `notify`
// for the messages.
PasteSteps NewPasteSteps(std::function<void(const std::string& body)> notify);

// Pastes `clip` into the window `previousWindowID` ("" when none was recorded) as described above.
void RunPasteTask(const base::Context& ctx, const domain::Clip& clip,
                  const std::string& previousWindowID, const PasteHotkeyHook& hook,
                  const PasteSteps& steps, base::TaskGroup& tasks);

}  // namespace vellumix::ui
