#pragma once
// Fakes for the clipboard's seams: a clipboard held in memory, a Reader over it, monitor slots
// (probe and image read) over it, and change events with in-process reads over it.

#include <condition_variable>
#include <cstdint>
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
using clipboard::Look;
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

// Change events and in-process reads over a FakeClipboard. The test posts changes (or breaks the
// connection); Wait hands out pending changes as one, and Read looks at the fake clipboard. A
// test may hold reads back (Hold / Release) to make changes arrive during a look.
struct FakeWatchState {
  std::mutex mu;
  std::condition_variable cv;
  int pendingChanges = 0;
  bool broken = false;
  int waits = 0;                                     // calls of Wait so far
  bool waiting = false;                              // a Wait is blocked right now
  std::optional<base::Clock::time_point> lastUntil;  // the bound of the latest Wait
  int reads = 0;
  bool holdReads = false;
  bool readHeld = false;  // a Read is being held back right now
  int racedReads = 0;     // this many next reads report a changed owner
  std::uint64_t ownership = 1;
  clipboard::OwnerApplication app;  // what Application reports
  int appQueries = 0;

  void Change(int n = 1) {
    std::lock_guard<std::mutex> g(mu);
    pendingChanges += n;
    cv.notify_all();
  }
  void Break() {
    std::lock_guard<std::mutex> g(mu);
    broken = true;
    cv.notify_all();
  }
  void Hold() {
    std::lock_guard<std::mutex> g(mu);
    holdReads = true;
  }
  void Release() {
    std::lock_guard<std::mutex> g(mu);
    holdReads = false;
    cv.notify_all();
  }
  // Waits (ten seconds at most) until `pred` holds with the lock taken.
  template <class Pred>
  bool Until(Pred pred) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return pred(); });
  }
};

class FakeWatch : public ChangeWatch {
 public:
  FakeWatch(std::shared_ptr<FakeWatchState> s, std::shared_ptr<FakeClipboard> cb)
      : s_(std::move(s)), cb_(std::move(cb)) {}

  State Wait(const base::Context& ctx, std::optional<base::Clock::time_point> until) override {
    std::unique_lock<std::mutex> lock(s_->mu);
    ++s_->waits;
    s_->lastUntil = until;
    s_->waiting = true;
    s_->cv.notify_all();
    bool woken = base::WaitUntil(ctx, s_->cv, lock, until,
                                 [&] { return s_->pendingChanges > 0 || s_->broken; });
    s_->waiting = false;
    if (s_->broken) return State::Broken;
    if (woken) {
      s_->pendingChanges = 0;
      return State::Changed;
    }
    return ctx.Done() ? State::Done : State::Timeout;
  }

  Look Read(const base::Context& ctx) override {
    bool raced = false;
    std::uint64_t ownership = 0;
    {
      std::unique_lock<std::mutex> lock(s_->mu);
      ++s_->reads;
      s_->readHeld = s_->holdReads;
      s_->cv.notify_all();
      base::WaitUntil(ctx, s_->cv, lock, [&] { return !s_->holdReads; });
      s_->readHeld = false;
      if (s_->racedReads > 0) {
        --s_->racedReads;
        raced = true;
      }
      ownership = s_->ownership;
    }
    Look look;
    {
      std::lock_guard<std::mutex> g(cb_->mu);
      if (cb_->secret) {
        look.kind = Look::Kind::Secret;
      } else if (cb_->imageError) {
        look.kind = Look::Kind::ImageFailed;
        look.error = *cb_->imageError;
      } else if (cb_->image) {
        look.kind = Look::Kind::Image;
        look.bytes = *cb_->image;
      } else if (cb_->textError) {
        look.kind = Look::Kind::TextFailed;
        look.error = *cb_->textError;
      } else {
        look.kind = Look::Kind::Text;
        look.bytes = cb_->text;
      }
    }
    look.ownership = ownership;
    look.raced = raced;
    return look;
  }

  base::Error Problem() const override { return base::Error("connection lost"); }

  clipboard::OwnerApplication Application() override {
    std::lock_guard<std::mutex> g(s_->mu);
    ++s_->appQueries;
    return s_->app;
  }

 private:
  std::shared_ptr<FakeWatchState> s_;
  std::shared_ptr<FakeClipboard> cb_;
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
  o.openWatch = nullptr;  // no change events: the task polls with the tools
  return o;
}

}  // namespace vellumix::testing
