#include "platform/desktop.h"

#include <optional>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "platform/tools/text_tools.h"
#include "platform/tools/windows.h"
#include "platform/x11/input.h"
#include "platform/x11/owner.h"
#include "platform/x11/window.h"
#include "platform/x11/window_queries.h"

namespace vellumix::platform {
namespace {

// xclip's way of saying that the clipboard is empty or holds no text.
constexpr std::string_view kTargetStringNotAvailable = "target STRING not available";

// The desktop tools for everything: the Wayland session's desktop, and the part of the X11 one
// that is not in-process yet or cannot be at the moment.
class ToolsDesktop : public Desktop {
 public:
  explicit ToolsDesktop(tools::TextTools text) : text_(std::move(text)) {}
  ~ToolsDesktop() override { images_.Stop(); }

  std::string_view Name() const override { return "tools"; }

  base::Status WriteText(SelectionName which, std::string_view text) override {
    if (which == SelectionName::Primary) return tools::WritePrimary(text_, text);
    VX_TRY_WRAP(tools::WriteAll(text_, text), "clipboard: write text");
    return base::Ok();
  }
  base::Status WriteImage(std::string_view png) override { return images_.Write(png); }
  void StopOwning() override { images_.Stop(); }
  WindowID OwnWindow() override { return 0; }

  base::Result<std::string> ReadText() override {
    auto text = tools::ReadAll(text_);
    if (text) return std::move(*text);
    const tools::ReadAllFailure& failure = text.error();
    if (failure.error.Message().find(kTargetStringNotAvailable) != std::string::npos ||
        failure.stderrText.find(kTargetStringNotAvailable) != std::string::npos) {
      return std::string();
    }
    return failure.error.Wrap("clipboard: read text");
  }
  ClipboardTargets ProbeClipboard() override { return tools::ProbeClipboard(); }
  base::Result<std::string> ReadImage() override { return tools::ReadImage(); }

  base::Result<WindowID> ActiveWindow() override { return tools::ActiveWindow(); }
  // xdotool waits until the window is active, not until it has the focus: a short settle lets
  // the focus follow before the caller types into it.
  base::Status ActivateWindow(WindowID window, std::chrono::milliseconds) override {
    VX_TRY(tools::ActivateWindow(window));
    std::this_thread::sleep_for(tools::kActivationSettle);
    return base::Ok();
  }
  base::Result<WindowID> FocusedWindow() override { return tools::FocusedWindow(); }
  WindowFacts Facts(WindowID window) override {
    WindowFacts facts;
    if (auto pid = tools::WindowPID(window); pid && *pid > 0) {
      facts.pid = static_cast<std::uint32_t>(*pid);
      if (auto name = tools::ProcessName(*pid)) facts.processName = std::move(*name);
    }
    return facts;
  }
  base::Status SendKeyStroke(std::string_view combination) override {
    return tools::SendKeyStroke(combination);
  }

  base::Result<Position> PointerPosition() override { return tools::PointerPosition(); }
  std::vector<Rect> Monitors() override { return tools::Monitors(); }
  void MoveFrame(WindowID window, std::int64_t x, std::int64_t y) override {
    tools::MoveWindow(window, x, y);
  }
  void SkipTaskbar(WindowID) override {}

 protected:
  const tools::TextTools text_;
  tools::ImageOwner images_;
};

// In-process over the X server where it can be, the tools where it cannot (no connection at the
// moment of the call).
class X11Desktop final : public ToolsDesktop {
 public:
  X11Desktop() : ToolsDesktop(tools::ProcessTextTools()) {}
  ~X11Desktop() override { StopOwning(); }
  std::string_view Name() const override { return "x11"; }

  // The selections are owned by a window of ours and served in-process; the tools write only
  // where that window cannot be had (no X connection), or after the connection broke.
  base::Status WriteText(SelectionName which, std::string_view text) override {
    if (auto owned = own(which, [&] { return x11::TextOffer(std::string(text)); })) {
      if (*owned) return base::Ok();
      if (which == SelectionName::Primary) return owned->error();
      return owned->error().Wrap("clipboard: write text");
    }
    return ToolsDesktop::WriteText(which, text);
  }
  base::Status WriteImage(std::string_view png) override {
    if (png.empty()) return base::Error("clipboard: write image: empty data");
    if (auto owned =
            own(SelectionName::Clipboard, [&] { return x11::ImageOffer(std::string(png)); })) {
      if (*owned) return base::Ok();
      return owned->error().Wrap("clipboard: write image");
    }
    return ToolsDesktop::WriteImage(png);
  }
  void StopOwning() override {
    std::unique_ptr<x11::SelectionOwner> owner;
    {
      base::MutexLock lock(ownerMu_);
      stopped_ = true;
      owner = std::move(owner_);
    }
    owner.reset();  // gives up what it serves and joins its thread
    ToolsDesktop::StopOwning();
  }
  WindowID OwnWindow() override {
    base::MutexLock lock(ownerMu_);
    x11::SelectionOwner* owner = ownerLocked();
    return owner != nullptr ? owner->Window() : 0;
  }

  base::Result<WindowID> ActiveWindow() override {
    auto window = x11::ActiveWindow();
    if (window || !window.error().Is(x11::ErrNoDisplay)) return window;
    return tools::ActiveWindow();
  }
  base::Status ActivateWindow(WindowID window, std::chrono::milliseconds limit) override {
    auto st = x11::ActivateWindow(window, limit);
    if (st || !st.error().Is(x11::ErrNoDisplay)) return st;
    return ToolsDesktop::ActivateWindow(window, limit);
  }
  base::Result<WindowID> FocusedWindow() override {
    auto window = x11::FocusedWindow();
    if (window || !window.error().Is(x11::ErrNoDisplay)) return window;
    return tools::FocusedWindow();
  }
  WindowFacts Facts(WindowID window) override {
    auto pid = x11::WindowPID(window);
    if (!pid && pid.error().Is(x11::ErrNoDisplay)) return ToolsDesktop::Facts(window);
    WindowFacts facts;
    if (pid) {
      facts.pid = *pid;
      if (auto name = x11::ProcessName(*pid)) facts.processName = std::move(*name);
    }
    if (auto cls = x11::GetWindowClass(window)) {
      facts.instance = std::move(cls->instance);
      facts.className = std::move(cls->className);
    }
    return facts;
  }
  // XTEST where the server has it and the keyboard map holds the keys; xdotool otherwise (it
  // remaps a spare key for a key the map lacks).
  base::Status SendKeyStroke(std::string_view combination) override {
    auto st = x11::SendKeyStroke(combination);
    if (st) return st;
    const base::Error& e = st.error();
    if (!e.Is(x11::ErrNoDisplay) && !e.Is(x11::ErrNoXTest) && !e.Is(x11::ErrNoKeycode) &&
        !e.Is(x11::ErrBadKeyCombination)) {
      return st;
    }
    return tools::SendKeyStroke(combination);
  }
  base::Result<Position> PointerPosition() override {
    if (auto pos = x11::PointerPosition()) return *pos;
    return tools::PointerPosition();
  }
  std::vector<Rect> Monitors() override {
    if (auto monitors = x11::Monitors()) return std::move(*monitors);
    return tools::Monitors();
  }
  void MoveFrame(WindowID window, std::int64_t x, std::int64_t y) override {
    if (window != 0) {
      auto st = x11::MoveFrame(window, x, y);
      if (st || !st.error().Is(x11::ErrNoDisplay)) return;
    }
    tools::MoveWindow(window, x, y);
  }
  void SkipTaskbar(WindowID window) override { (void)x11::SkipTaskbar(window); }

 private:
  // Our selection owner, opened on first use; null when it cannot be (no X connection) or after
  // StopOwning. A failed open is tried again on the next use.
  x11::SelectionOwner* ownerLocked() REQUIRES(ownerMu_) {
    if (!owner_ && !stopped_) {
      if (auto opened = x11::SelectionOwner::Open()) owner_ = std::move(*opened);
    }
    return owner_.get();
  }

  // Owns `which` with the offer `make` builds. nullopt when there is no owner of ours to do it
  // (the caller uses the tools); else the result of Own. A broken connection drops the owner.
  template <typename MakeOffer>
  std::optional<base::Status> own(SelectionName which, MakeOffer make) EXCLUDES(ownerMu_) {
    base::MutexLock lock(ownerMu_);
    x11::SelectionOwner* owner = ownerLocked();
    if (owner == nullptr) return std::nullopt;
    const x11::SelectionName name = which == SelectionName::Primary ? x11::SelectionName::Primary
                                                                    : x11::SelectionName::Clipboard;
    base::Status st = owner->Own(name, make());
    if (!st && st.error().Is(x11::ErrConnection)) {
      owner_.reset();
      return std::nullopt;
    }
    return st;
  }

  base::Mutex ownerMu_;
  std::unique_ptr<x11::SelectionOwner> owner_ GUARDED_BY(ownerMu_);
  bool stopped_ GUARDED_BY(ownerMu_) = false;
};

// No display: nothing to reach.
class NoDesktop final : public Desktop {
 public:
  std::string_view Name() const override { return "none"; }
  base::Status WriteText(SelectionName, std::string_view) override {
    return base::Error(ErrNoDesktop).Wrap("clipboard: write text");
  }
  base::Status WriteImage(std::string_view png) override {
    if (png.empty()) return base::Error("clipboard: write image: empty data");
    return base::Error(ErrNoDesktop).Wrap("clipboard: write image");
  }
  void StopOwning() override {}
  WindowID OwnWindow() override { return 0; }
  base::Result<std::string> ReadText() override {
    return base::Error(ErrNoDesktop).Wrap("clipboard: read text");
  }
  ClipboardTargets ProbeClipboard() override { return {}; }
  base::Result<std::string> ReadImage() override {
    return base::Error(ErrNoDesktop).Wrap("clipboard: read image");
  }
  base::Result<WindowID> ActiveWindow() override { return base::Error(ErrNoDesktop); }
  base::Status ActivateWindow(WindowID, std::chrono::milliseconds) override {
    return base::Error(ErrNoDesktop);
  }
  base::Result<WindowID> FocusedWindow() override { return base::Error(ErrNoDesktop); }
  WindowFacts Facts(WindowID) override { return {}; }
  base::Status SendKeyStroke(std::string_view) override { return base::Error(ErrNoDesktop); }
  base::Result<Position> PointerPosition() override { return base::Error(ErrNoDesktop); }
  std::vector<Rect> Monitors() override { return {}; }
  void MoveFrame(WindowID, std::int64_t, std::int64_t) override {}
  void SkipTaskbar(WindowID) override {}
};

base::Mutex g_mu;
std::shared_ptr<Desktop> g_testing GUARDED_BY(g_mu);
std::shared_ptr<Desktop> g_chosen GUARDED_BY(g_mu);
Session g_session GUARDED_BY(g_mu) = Session::None;  // the session g_chosen was chosen for

}  // namespace

std::shared_ptr<Desktop> NewX11Desktop() { return std::make_shared<X11Desktop>(); }
std::shared_ptr<Desktop> NewToolsDesktop() {
  return std::make_shared<ToolsDesktop>(tools::ProcessTextTools());
}
std::shared_ptr<Desktop> NewToolsDesktop(tools::TextTools textTools) {
  return std::make_shared<ToolsDesktop>(std::move(textTools));
}
std::shared_ptr<Desktop> NewNoDesktop() { return std::make_shared<NoDesktop>(); }

namespace {

std::shared_ptr<Desktop> forSession(Session session) {
  switch (session) {
    case Session::X11:
      return NewX11Desktop();
    case Session::Wayland:
      return NewToolsDesktop();
    case Session::None:
      break;
  }
  return NewNoDesktop();
}

}  // namespace

std::shared_ptr<Desktop> NewDesktop() {
  {
    base::MutexLock lock(g_mu);
    if (g_testing) return g_testing;
  }
  return forSession(CurrentSession());
}

Desktop& Current() {
  base::MutexLock lock(g_mu);
  if (g_testing) return *g_testing;
  const Session session = CurrentSession();
  if (!g_chosen || session != g_session) {
    // A desktop once handed out stays alive: callers may still hold a reference to it.
    static std::vector<std::shared_ptr<Desktop>> retired;
    if (g_chosen) retired.push_back(g_chosen);
    g_chosen = forSession(session);
    g_session = session;
  }
  return *g_chosen;
}

void SetForTesting(std::shared_ptr<Desktop> desktop) {
  base::MutexLock lock(g_mu);
  g_testing = std::move(desktop);
}

}  // namespace vellumix::platform
