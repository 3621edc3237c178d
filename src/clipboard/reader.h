#pragma once
// Clipboard access: the only code that touches the desktop clipboard (the CLIPBOARD selection,
// never PRIMARY). Nothing here talks to the display server itself: every read and write runs an
// external tool and exchanges the data through its standard input or output.
//
// Text goes through the clipboard-text helper (text_tools.h). Images always go through xclip:
// ProbeClipboard / ClipboardHasImage list the offered targets, ReadImage reads PNG data, and
// Reader::WriteImage leaves one long-lived xclip running as the owner of the clipboard image.
//
// THREAD-SAFETY: every function and every Reader member may be called from any thread at the
// same time. commandReader serialises WriteImage and Stop on its own lock.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "clipboard/text_tools.h"

namespace vellumix::clipboard {

// What the clipboard service and the monitor need of the clipboard.
class Reader {
 public:
  virtual ~Reader() = default;

  // The clipboard text as the paste tool printed it. An empty clipboard, or one that holds no
  // text, reads as empty text and no error. Other failures: "clipboard: read text: <cause>".
  virtual base::Result<std::string> ReadText() = 0;

  // Kills the image owner started by WriteImage, if any, and waits until it has been reaped.
  // Afterwards an image this reader put on the clipboard is no longer offered, and WriteImage
  // refuses to start another owner ("clipboard: write image: reader stopped").
  virtual void Stop() = 0;

  // Puts PNG bytes on the clipboard: kills the previous image owner first, then starts a new
  // xclip that serves the image until it is killed or loses the clipboard; does not wait for it.
  // Errors: "clipboard: write image: empty data" (nothing started, the current owner left
  // running), "clipboard: write image: start xclip: <cause>".
  virtual base::Status WriteImage(std::string_view png) = 0;

  // Puts text on the clipboard through the copy tool. Errors: "clipboard: write text: <cause>".
  virtual base::Status WriteText(std::string_view text) = 0;
};

// A Reader that runs the process-wide text tools (ProcessTextTools) and xclip.
std::shared_ptr<Reader> NewCommandReader();
// The same with a given choice of text tools.
std::shared_ptr<Reader> NewCommandReader(TextTools tools);

// How long the target probe and the image read may run before the tool is killed.
inline constexpr std::chrono::milliseconds kProbeTimeout{2000};
inline constexpr std::chrono::milliseconds kImageReadTimeout{10000};

// The target that password managers offer beside a copied secret.
inline constexpr std::string_view kPasswordManagerHintTarget = "x-kde-passwordManagerHint";

// What the clipboard's target list says.
struct ClipboardTargets {
  // The list offers PNG, JPEG, BMP or WebP data (a substring test over the whole list, so a
  // vendor type that begins with "image/png" counts too).
  bool hasImage = false;
  // One of the targets is kPasswordManagerHintTarget: the content is a password manager secret.
  bool secret = false;
};

// Runs "xclip -selection clipboard -t TARGETS -o". A failed run (xclip missing, non-zero exit,
// time limit) reads as an empty target list.
ClipboardTargets ProbeClipboard();

// ProbeClipboard().hasImage.
bool ClipboardHasImage();

// Runs "xclip -selection clipboard -t image/png -o" and returns the bytes as they came, also when
// empty. Errors: "clipboard: read image: <cause>".
base::Result<std::string> ReadImage();

}  // namespace vellumix::clipboard
