#include "platform/tools/clipboard.h"

#include "platform/tools/run.h"

namespace vellumix::tools {

ClipboardTargets ParseTargets(std::string_view list) {
  ClipboardTargets targets;
  for (std::string_view type : {"image/png", "image/jpeg", "image/bmp", "image/webp"}) {
    if (list.find(type) != std::string_view::npos) {
      targets.hasImage = true;
      break;
    }
  }
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line == kPasswordManagerHintTarget) targets.secret = true;
    start = end + 1;
  }
  return targets;
}

ClipboardTargets ProbeClipboard() {
  auto run =
      RunTool({"xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}, kProbeTimeout, {}});
  if (!run) return {};
  return ParseTargets(run->out);
}

base::Result<std::string> ReadImage() {
  auto run = RunTool(
      {"xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}, kImageReadTimeout, {}});
  if (!run) return run.error().Wrap("clipboard: read image");
  return std::move(run->out);
}

base::Status ImageOwner::Write(std::string_view png) {
  if (png.empty()) return base::Error("clipboard: write image: empty data");
  base::MutexLock lock(mu_);
  // After Stop no new owner may start: it would outlive the program's shutdown.
  if (stopped_) return base::Error("clipboard: write image: reader stopped");
  // Kill and reap the previous owner before the next one starts, so that at most one image owner
  // is alive at any time.
  child_.reset();
  auto child = base::Child::Start(
      "xclip", {"-selection", "clipboard", "-t", "image/png", "-loops", "0", "-q", "-i"},
      std::string(png));
  if (!child) return child.error().Wrap("clipboard: write image: start xclip");
  child_ = std::move(*child);
  return base::Ok();
}

void ImageOwner::Stop() {
  std::unique_ptr<base::Child> owner;
  {
    base::MutexLock lock(mu_);
    stopped_ = true;
    owner = std::move(child_);
  }
  // The Child's destructor kills the process (a failure because it already ended is harmless)
  // and waits until it has been reaped.
  owner.reset();
}

}  // namespace vellumix::tools
