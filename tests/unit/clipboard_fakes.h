#pragma once
// Fakes for the clipboard's seams: a clipboard held in memory, a Reader over it, monitor slots
// (probe and image read) over it, and a change-event gate whose state the test sets.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "clipboard/monitor.h"
#include "clipboard/reader.h"
#include "clipboard/selection_watch.h"

namespace vellumix::testing {

using clipboard::ChangeWatch;
using clipboard::ClipboardTargets;
using clipboard::MonitorOptions;
using clipboard::Reader;

// What the fake clipboard holds: text, an image, a secret, or a failure of either read.
struct FakeClipboard {
  std::mutex mu;
  std::string text;
  std::optional<base::Error> textError;
  std::optional<std::string> image;  // offered as image/png when set
  std::optional<base::Error> imageError;
  bool secret = false;
  std::optional<base::Error> writeError;  // every write fails with it when set
  int probes = 0;
  int textReads = 0;
  int imageReads = 0;
  int textWrites = 0;
  int imageWrites = 0;
  int stops = 0;

  void SetText(std::string t) {
    std::lock_guard<std::mutex> g(mu);
    text = std::move(t);
    image.reset();
  }
  std::string Text() {
    std::lock_guard<std::mutex> g(mu);
    return text;
  }
  std::optional<std::string> Image() {
    std::lock_guard<std::mutex> g(mu);
    return image;
  }
  void SetImage(std::string bytes) {
    std::lock_guard<std::mutex> g(mu);
    image = std::move(bytes);
    text.clear();
  }

  int Tools() {
    std::lock_guard<std::mutex> g(mu);
    return probes + textReads + imageReads;
  }
};

class FakeReader : public Reader {
 public:
  explicit FakeReader(std::shared_ptr<FakeClipboard> cb) : cb_(std::move(cb)) {}
  base::Result<std::string> ReadText() override {
    std::lock_guard<std::mutex> g(cb_->mu);
    ++cb_->textReads;
    if (cb_->textError) return *cb_->textError;
    return cb_->text;
  }
  void Stop() override {
    std::lock_guard<std::mutex> g(cb_->mu);
    ++cb_->stops;
  }
  // Writes put the content on the fake clipboard, as the real tools would.
  base::Status WriteImage(std::string_view png) override {
    std::lock_guard<std::mutex> g(cb_->mu);
    if (cb_->writeError) return *cb_->writeError;
    cb_->image = std::string(png);
    cb_->text.clear();
    ++cb_->imageWrites;
    return base::Ok();
  }
  base::Status WriteText(std::string_view text) override {
    std::lock_guard<std::mutex> g(cb_->mu);
    if (cb_->writeError) return *cb_->writeError;
    cb_->text = text;
    cb_->image.reset();
    ++cb_->textWrites;
    return base::Ok();
  }

 private:
  std::shared_ptr<FakeClipboard> cb_;
};

// A gate whose state the test sets; Poll hands out the pending state once.
struct FakeWatchState {
  std::mutex mu;
  ChangeWatch::State pending = ChangeWatch::State::Quiet;
  int polls = 0;
};

class FakeWatch : public ChangeWatch {
 public:
  explicit FakeWatch(std::shared_ptr<FakeWatchState> s) : s_(std::move(s)) {}
  State Poll() override {
    std::lock_guard<std::mutex> g(s_->mu);
    ++s_->polls;
    State st = s_->pending;
    if (st == State::Changed) s_->pending = State::Quiet;
    return st;
  }
  base::Error Problem() const override { return base::Error("connection lost"); }

 private:
  std::shared_ptr<FakeWatchState> s_;
};

inline MonitorOptions fakeSlots(const std::shared_ptr<FakeClipboard>& cb) {
  MonitorOptions o;
  o.probe = [cb] {
    std::lock_guard<std::mutex> g(cb->mu);
    ++cb->probes;
    return ClipboardTargets{cb->image.has_value() || cb->imageError.has_value(), cb->secret};
  };
  o.readImage = [cb]() -> base::Result<std::string> {
    std::lock_guard<std::mutex> g(cb->mu);
    ++cb->imageReads;
    if (cb->imageError) return *cb->imageError;
    return *cb->image;
  };
  o.openWatch = nullptr;  // no gate: every tick looks
  return o;
}

}  // namespace vellumix::testing
