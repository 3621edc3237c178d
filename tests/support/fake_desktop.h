#pragma once
// A desktop whose answers a test sets: the focused and active window, what is known of windows,
// and what the key strokes, activations and writes it was asked for were. For what no real window
// can be made to say (a process name, a window without _NET_WM_PID); the real desktop is tested on
// a private X server.
//
// THREAD-SAFETY: every member locks; a test may read what was asked while a task asks.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace vellumix::testing {

class FakeDesktop : public platform::Desktop {
 public:
  // --- What the test sets ---
  void SetFocused(std::optional<platform::WindowID> window) {
    std::lock_guard<std::mutex> lock(mu_);
    focused_ = window;
  }
  void SetFacts(platform::WindowID window, platform::WindowFacts facts) {
    std::lock_guard<std::mutex> lock(mu_);
    facts_[window] = std::move(facts);
  }
  // The error every key stroke fails with from now on (nullopt: they succeed).
  void FailKeys(std::optional<base::Error> error) {
    std::lock_guard<std::mutex> lock(mu_);
    keyError_ = std::move(error);
  }

  // --- What it was asked ---
  std::vector<std::string> Keys() const {
    std::lock_guard<std::mutex> lock(mu_);
    return keys_;
  }
  std::vector<std::string> Primary() const {
    std::lock_guard<std::mutex> lock(mu_);
    return primary_;
  }

  std::string_view Name() const override { return "fake"; }
  base::Status WriteText(platform::SelectionName which, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    (which == platform::SelectionName::Primary ? primary_ : clipboard_).emplace_back(text);
    return base::Ok();
  }
  base::Status WriteImage(std::string_view) override { return base::Ok(); }
  void StopOwning() override {}
  platform::WindowID OwnWindow() override { return 0; }
  base::Result<std::string> ReadText() override { return std::string(); }
  platform::ClipboardTargets ProbeClipboard() override { return {}; }
  base::Result<std::string> ReadImage() override { return std::string(); }
  base::Result<platform::WindowID> ActiveWindow() override { return FocusedWindow(); }
  base::Status ActivateWindow(platform::WindowID, std::chrono::milliseconds) override {
    return base::Ok();
  }
  base::Result<platform::WindowID> FocusedWindow() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!focused_) return base::Error("fake: no focused window");
    return *focused_;
  }
  platform::WindowFacts Facts(platform::WindowID window) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = facts_.find(window);
    return it == facts_.end() ? platform::WindowFacts{} : it->second;
  }
  base::Status SendKeyStroke(std::string_view combination) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (keyError_) return *keyError_;
    keys_.emplace_back(combination);
    return base::Ok();
  }
  base::Result<platform::Position> PointerPosition() override {
    return base::Error(platform::ErrNoDesktop);
  }
  std::vector<platform::Rect> Monitors() override { return {}; }
  void MoveFrame(platform::WindowID, std::int64_t, std::int64_t) override {}
  void SkipTaskbar(platform::WindowID) override {}

 private:
  mutable std::mutex mu_;
  std::optional<platform::WindowID> focused_;                  // GUARDED_BY(mu_)
  std::map<platform::WindowID, platform::WindowFacts> facts_;  // GUARDED_BY(mu_)
  std::optional<base::Error> keyError_;                        // GUARDED_BY(mu_)
  std::vector<std::string> keys_;                              // GUARDED_BY(mu_)
  std::vector<std::string> primary_;                           // GUARDED_BY(mu_)
  std::vector<std::string> clipboard_;                         // GUARDED_BY(mu_)
};

}  // namespace vellumix::testing
