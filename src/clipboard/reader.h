#pragma once
// Clipboard access: what the clipboard service and the monitor read and write, over the process's
// desktop (platform/desktop.h): in-process on X11 where it can be, the desktop tools otherwise.
// Only the CLIPBOARD selection is read; PRIMARY is written for a terminal's paste.
//
// THREAD-SAFETY: every function and every Reader member may be called from any thread at the
// same time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/desktop.h"
#include "platform/tools/text_tools.h"

namespace vellumix::clipboard {

// What the clipboard service and the monitor need of the clipboard.
class Reader {
 public:
  virtual ~Reader() = default;

  // The clipboard text as the paste tool printed it. An empty clipboard, or one that holds no
  // text, reads as empty text and no error. Other failures: "clipboard: read text: <cause>".
  virtual base::Result<std::string> ReadText() = 0;

  // Gives up what this reader serves on the clipboard (platform::Desktop::StopOwning): afterwards
  // it is no longer offered, and later writes fail.
  virtual void Stop() = 0;

  // Puts PNG bytes on the clipboard, served until another client takes it or Stop. Errors:
  // "clipboard: write image: empty data" (the current content left as it is), "clipboard: write
  // image: <cause>".
  virtual base::Status WriteImage(std::string_view png) = 0;

  // Puts text on the clipboard. Errors: "clipboard: write text: <cause>".
  virtual base::Status WriteText(std::string_view text) = 0;

  // The window through which this reader owns the clipboard after a write, or 0 (see
  // platform::Desktop::OwnWindow): an owner change naming it is this reader's own write.
  virtual std::uint32_t OwnWindow() { return 0; }
};

// A Reader over a desktop of its own for the current session (platform::NewDesktop()).
std::shared_ptr<Reader> NewCommandReader();
// A Reader over the desktop tools with a given choice of text tools (tests put fakes on PATH).
std::shared_ptr<Reader> NewCommandReader(tools::TextTools textTools);
// A Reader over the given desktop.
std::shared_ptr<Reader> NewDesktopReader(std::shared_ptr<platform::Desktop> desktop);

using tools::ClipboardTargets;
using tools::kPasswordManagerHintTarget;

// The target list of the clipboard, from the process's desktop.
ClipboardTargets ProbeClipboard();

// The clipboard image as PNG bytes, from the process's desktop. Errors: "clipboard: read image:
// <cause>".
base::Result<std::string> ReadImage();

}  // namespace vellumix::clipboard
