/*
 * Adapts a platform desktop to the Reader interface. The factories differ only in the desktop they
 * hand to desktopReader, which forwards each call to it. The free probe and image functions ask
 * the process's current desktop, whichever one a reader holds.
 */
#include "clipboard/reader.h"

#include <utility>

namespace vellumix::clipboard {
namespace {

class desktopReader final : public Reader {
 public:
  explicit desktopReader(std::shared_ptr<platform::Desktop> desktop)
      : desktop_(std::move(desktop)) {}
  // Gives up ownership even on a desktop shared through NewDesktopReader, and calls StopOwning
  // again if Stop already ran.
  ~desktopReader() override { Stop(); }

  base::Result<std::string> ReadText() override { return desktop().ReadText(); }
  base::Status WriteText(std::string_view text) override {
    return desktop().WriteText(platform::SelectionName::Clipboard, text);
  }
  base::Status WriteImage(std::string_view png) override { return desktop().WriteImage(png); }
  void Stop() override { desktop().StopOwning(); }
  std::uint32_t OwnWindow() override { return desktop_->OwnWindow(); }

 private:
  platform::Desktop& desktop() { return *desktop_; }

  const std::shared_ptr<platform::Desktop> desktop_;
};

}  // namespace

std::shared_ptr<Reader> NewCommandReader() {
  return std::make_shared<desktopReader>(platform::NewDesktop());
}

std::shared_ptr<Reader> NewCommandReader(tools::TextTools textTools) {
  return std::make_shared<desktopReader>(platform::NewToolsDesktop(std::move(textTools)));
}

// `desktop` must not be null, since every member, the destructor included, dereferences it.
std::shared_ptr<Reader> NewDesktopReader(std::shared_ptr<platform::Desktop> desktop) {
  return std::make_shared<desktopReader>(std::move(desktop));
}

ClipboardTargets ProbeClipboard() { return platform::Current().ProbeClipboard(); }

base::Result<std::string> ReadImage() { return platform::Current().ReadImage(); }

}  // namespace vellumix::clipboard
