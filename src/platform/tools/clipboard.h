#pragma once
// The clipboard through xclip, for what the text tools do not cover: the target list, images,
// and an image kept on the clipboard by a long-lived xclip. Used where the clipboard cannot be
// spoken to in-process (see platform/desktop.h).
//
// THREAD-SAFETY: the free functions run one child each and may be called from any thread at the
// same time; an ImageOwner serialises its calls on its own lock.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex.h"
#include "base/process.h"

namespace vellumix::tools {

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

// What ProbeClipboard makes of the target list `list` (one target per line).
ClipboardTargets ParseTargets(std::string_view list);

// Runs "xclip -selection clipboard -t image/png -o" and returns the bytes as they came, also when
// empty. Errors: "clipboard: read image: <cause>".
base::Result<std::string> ReadImage();

// One xclip at a time serving an image on the clipboard until it is replaced, loses the clipboard
// or Stop is called.
class ImageOwner {
 public:
  ImageOwner() = default;
  ~ImageOwner() { Stop(); }
  ImageOwner(const ImageOwner&) = delete;
  ImageOwner& operator=(const ImageOwner&) = delete;

  // Kills the previous xclip first, then starts one that serves `png`; does not wait for it.
  // Errors: "clipboard: write image: empty data" (nothing started, the current owner left
  // running), "clipboard: write image: reader stopped" (after Stop), "clipboard: write image:
  // start xclip: <cause>".
  base::Status Write(std::string_view png);

  // Kills the running xclip, if any, and waits until it has been reaped; later writes fail.
  void Stop();

 private:
  base::Mutex mu_;
  std::unique_ptr<base::Child> child_ GUARDED_BY(mu_);
  bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace vellumix::tools
