#include "clipboard/reader.h"

#include <mutex>

#include "base/process.h"
#include "clipboard/tool_run.h"

namespace vellumix::clipboard {
namespace {

constexpr std::string_view kTargetStringNotAvailable = "target STRING not available";

class commandReader final : public Reader {
 public:
  explicit commandReader(TextTools tools) : tools_(std::move(tools)) {}
  ~commandReader() override { Stop(); }

  base::Result<std::string> ReadText() override {
    auto text = ReadAll(tools_);
    if (text) return std::move(*text);
    const ReadAllFailure& failure = text.error();
    // xclip's way of saying that the clipboard is empty or holds no text.
    if (failure.error.Message().find(kTargetStringNotAvailable) != std::string::npos ||
        failure.stderrText.find(kTargetStringNotAvailable) != std::string::npos) {
      return std::string();
    }
    return failure.error.Wrap("clipboard: read text");
  }

  base::Status WriteText(std::string_view text) override {
    VX_TRY_WRAP(WriteAll(tools_, text), "clipboard: write text");
    return base::Ok();
  }

  base::Status WriteImage(std::string_view png) override {
    if (png.empty()) return base::Error("clipboard: write image: empty data");
    std::lock_guard<std::mutex> lock(imageOwnerMu_);
    // After Stop no new owner may start: it would outlive the program's shutdown.
    if (stopped_) return base::Error("clipboard: write image: reader stopped");
    // Kill and reap the previous owner before the next one starts, so that at most one
    // image owner of this reader is alive at any time.
    imageOwner_.reset();
    auto child = base::Child::Start(
        "xclip", {"-selection", "clipboard", "-t", "image/png", "-loops", "0", "-q", "-i"},
        std::string(png));
    if (!child) return child.error().Wrap("clipboard: write image: start xclip");
    imageOwner_ = std::move(*child);
    return base::Ok();
  }

  void Stop() override {
    std::unique_ptr<base::Child> owner;
    {
      std::lock_guard<std::mutex> lock(imageOwnerMu_);
      stopped_ = true;
      owner = std::move(imageOwner_);
    }
    // The Child's destructor kills the process (a failure because it already ended is
    // harmless) and waits until it has been reaped.
    owner.reset();
  }

 private:
  const TextTools tools_;
  std::mutex imageOwnerMu_;
  std::unique_ptr<base::Child> imageOwner_;  // GUARDED_BY(imageOwnerMu_)
  bool stopped_ = false;                     // GUARDED_BY(imageOwnerMu_)
};

}  // namespace

std::shared_ptr<Reader> NewCommandReader() { return NewCommandReader(ProcessTextTools()); }

std::shared_ptr<Reader> NewCommandReader(TextTools tools) {
  return std::make_shared<commandReader>(std::move(tools));
}

ClipboardTargets ProbeClipboard() {
  auto run =
      RunTool({"xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}, kProbeTimeout, {}});
  if (!run) return {};
  const std::string& list = run->out;
  ClipboardTargets targets;
  for (std::string_view type : {"image/png", "image/jpeg", "image/bmp", "image/webp"}) {
    if (list.find(type) != std::string::npos) {
      targets.hasImage = true;
      break;
    }
  }
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string_view line(list.data() + start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line == kPasswordManagerHintTarget) targets.secret = true;
    start = end + 1;
  }
  return targets;
}

bool ClipboardHasImage() { return ProbeClipboard().hasImage; }

base::Result<std::string> ReadImage() {
  auto run = RunTool(
      {"xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}, kImageReadTimeout, {}});
  if (!run) return run.error().Wrap("clipboard: read image");
  return std::move(run->out);
}

}  // namespace vellumix::clipboard
