// The monitor: sequences of clipboard contents through fake reader and probe slots, the full
// queue, suppression, the change-event gate (fake and real), and the poll loop itself.

#include "clipboard/monitor.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "hash/hash.h"
#include "support/matchers.h"
#include "support/xvfb.h"
#include "unit/clipboard_fakes.h"
#include "unit/clipboard_test_support.h"

namespace vellumix::clipboard {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::vellumix::testing::FakeClipboard;
using ::vellumix::testing::FakeReader;
using ::vellumix::testing::fakeSlots;
using ::vellumix::testing::FakeWatch;
using ::vellumix::testing::FakeWatchState;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::LogLines;
using ::vellumix::testing::ScopedEnv;
using ::vellumix::testing::XvfbServer;

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() { Make(fakeSlots(cb_)); }

  void Make(MonitorOptions options) {
    monitor_ = NewMonitor(std::make_shared<FakeReader>(cb_), &events_,
                          std::chrono::milliseconds(500), log_.Logger(), std::move(options));
  }

  void SetText(std::string text) {
    std::lock_guard<std::mutex> g(cb_->mu);
    cb_->text = std::move(text);
    cb_->image.reset();
  }
  void SetImage(std::string bytes, std::string text = "") {
    std::lock_guard<std::mutex> g(cb_->mu);
    cb_->image = std::move(bytes);
    cb_->text = std::move(text);
  }

  void Tick() { monitor_->tick(base::Context::Background()); }

  std::vector<Event> Drain() {
    std::vector<Event> out;
    while (auto e = events_.TryPop()) out.push_back(std::move(*e));
    return out;
  }

  // The text or image hash of each event, in order.
  std::vector<std::string> DrainHashes() {
    std::vector<std::string> out;
    for (const Event& e : Drain()) out.push_back(e.Clip.Hash);
    return out;
  }

  std::shared_ptr<FakeClipboard> cb_ = std::make_shared<FakeClipboard>();
  EventQueue events_{kEventsCapacity};
  LogLines log_;
  std::shared_ptr<Monitor> monitor_;
};

TEST_F(MonitorTest, ReportsEachNewContentOnce) {
  EXPECT_EQ(monitor_->LastHash(), "");
  SetText("A");
  Tick();
  Tick();
  SetImage("png bytes");
  Tick();
  SetText("A");
  Tick();
  EXPECT_THAT(DrainHashes(),
              ElementsAre(hash::String("A"), hash::Bytes("png bytes"), hash::String("A")));
  EXPECT_EQ(monitor_->LastHash(), hash::String("A"));
}

TEST_F(MonitorTest, AnEmptyClipboardIsNeverReportedAndKeepsTheLastHash) {
  SetText("X");
  Tick();
  SetText("");
  Tick();
  EXPECT_EQ(monitor_->LastHash(), hash::String("X"));
  SetText("X");
  Tick();
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::String("X")));
}

TEST_F(MonitorTest, EventsCarryTheClip) {
  SetText("héllo");
  Tick();
  SetImage("\x89PNG bytes", "text offered beside the image");
  Tick();
  auto events = Drain();
  ASSERT_THAT(events, SizeIs(2));

  const Event& text = events[0];
  EXPECT_EQ(text.Op, EventNewClip);
  EXPECT_EQ(text.Clip.Type, domain::ClipType::Text());
  EXPECT_EQ(text.Clip.Content, "héllo");
  EXPECT_EQ(text.Clip.Hash, hash::String("héllo"));
  EXPECT_EQ(text.Clip.ID, 0);
  EXPECT_FALSE(text.Clip.CreatedAt.IsZero());
  EXPECT_FALSE(text.ImageBytes.has_value());
  EXPECT_FALSE(text.Err.has_value());

  const Event& image = events[1];
  EXPECT_EQ(image.Op, EventNewClip);
  EXPECT_EQ(image.Clip.Type, domain::ClipType::Image());
  EXPECT_EQ(image.Clip.Hash, hash::Bytes("\x89PNG bytes"));
  EXPECT_EQ(image.Clip.Content, "");
  EXPECT_EQ(image.Clip.ImagePath, "");
  EXPECT_FALSE(image.Clip.IsFavorite);
  EXPECT_FALSE(image.Clip.CreatedAt.IsZero());
  EXPECT_EQ(image.ImageBytes, "\x89PNG bytes");
  // The text offered beside an image is never read.
  EXPECT_EQ(cb_->textReads, 1);

  EXPECT_EQ(
      log_.Count({"level=DEBUG", "msg=\"clipboard change detected\"", "type=text", "length=6"}),
      1u);
  EXPECT_EQ(log_.Count({"level=DEBUG", "msg=\"new image detected\"", "size=10"}), 1u);
}

TEST_F(MonitorTest, SuppressNextSkipsOneTickWithoutRunningATool) {
  SetText("before");
  Tick();
  Drain();
  SetText("restored");
  monitor_->SuppressNext();
  monitor_->SuppressNext();
  int tools = cb_->Tools();
  Tick();
  EXPECT_EQ(cb_->Tools(), tools);
  EXPECT_EQ(monitor_->LastHash(), hash::String("before"));
  EXPECT_EQ(log_.Count({"level=DEBUG", "msg=\"clipboard tick skipped (self-write suppression)\""}),
            1u);
  Tick();  // set twice, skips once: this one looks and reports the restored text
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::String("restored")));
}

TEST_F(MonitorTest, TheSeventeenthUnconsumedEventIsDropped) {
  for (int i = 0; i < 17; ++i) {
    SetText("clip " + std::to_string(i));
    Tick();
  }
  EXPECT_EQ(events_.Size(), 16u);
  EXPECT_EQ(log_.Count({"level=WARN", "msg=\"clipboard events channel full, dropping event\"",
                        "op=new_clip"}),
            1u);
  // The dropped content counts as reported.
  EXPECT_EQ(monitor_->LastHash(), hash::String("clip 16"));
  Tick();
  EXPECT_EQ(events_.Size(), 16u);
}

TEST_F(MonitorTest, ATextReadFailurePublishesAnErrorEveryTick) {
  SetText("kept");
  Tick();
  Drain();
  cb_->textError = base::Error("clipboard: read text: exit status 1");
  Tick();
  Tick();
  auto events = Drain();
  ASSERT_THAT(events, SizeIs(2));
  for (const Event& e : events) {
    EXPECT_EQ(e.Op, EventError);
    ASSERT_TRUE(e.Err.has_value());
    EXPECT_EQ(e.Err->Message(), "clipboard: read text: exit status 1");
    EXPECT_EQ(e.Clip, domain::Clip{});
  }
  EXPECT_EQ(monitor_->LastHash(), hash::String("kept"));
}

// A read that keeps failing the same way (no clipboard tool, an image that cannot be read) is
// one WARN line, then DEBUG every tick until the read works or fails otherwise.
TEST_F(MonitorTest, ARepeatedReadFailureIsOneWarning) {
  struct Case {
    std::string name;
    std::function<void(const std::optional<base::Error>&)> fail;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {"text", [this](const std::optional<base::Error>& e) { cb_->textError = e; },
       "msg=\"clipboard read failed\""},
      {"image", [this](const std::optional<base::Error>& e) { cb_->imageError = e; },
       "msg=\"failed to read clipboard image\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetText("readable");
    Tick();
    log_.Clear();
    const base::Error missing("clipboard: read: exec: \"xclip\": executable file not found in $PATH");
    c.fail(missing);
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(log_.Count({"level=WARN", c.msg}), 1u);
    EXPECT_EQ(log_.Count({"level=DEBUG", c.msg, "executable file not found"}), 4u);
    // Another failure is news.
    c.fail(base::Error("clipboard: read: exit status 1"));
    Tick();
    Tick();
    EXPECT_EQ(log_.Count({"level=WARN", c.msg}), 2u);
    // Once a read works, the old failure is news again.
    c.fail(std::nullopt);
    SetText("readable again");
    Tick();
    c.fail(missing);
    Tick();
    EXPECT_EQ(log_.Count({"level=WARN", c.msg}), 3u);
    c.fail(std::nullopt);
    Drain();
  }
}

TEST_F(MonitorTest, AnImageReadFailurePublishesNothingAndTriesAgain) {
  cb_->imageError = base::Error("clipboard: read image: exit status 1");
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());
  EXPECT_EQ(monitor_->LastHash(), "");
  EXPECT_EQ(log_.Count({"level=WARN", "msg=\"failed to read clipboard image\""}), 1u);
  cb_->imageError.reset();
  SetImage("now readable");
  Tick();
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::Bytes("now readable")));
}

TEST_F(MonitorTest, APasswordManagerSecretIsNotRecorded) {
  SetText("ordinary");
  Tick();
  Drain();
  SetText("hunter2");
  cb_->secret = true;
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());
  EXPECT_EQ(monitor_->LastHash(), hash::String("ordinary"));
  EXPECT_EQ(cb_->textReads, 1) << "the secret is never even read";
  EXPECT_EQ(log_.Count(
                {"level=DEBUG", "msg=\"clipboard holds a password manager secret; not recorded\""}),
            1u);
  for (const auto& line : log_.Lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("hunter2")));
}

TEST_F(MonitorTest, ACancelledContextDiscardsTheEventSilently) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  SetText("late");
  monitor_->tick(ctx);
  EXPECT_THAT(Drain(), IsEmpty());
  EXPECT_EQ(monitor_->LastHash(), hash::String("late"));
  EXPECT_EQ(log_.Count({"dropping event"}), 0u);
}

TEST(EventOpTest, TextForms) {
  EXPECT_EQ(String(EventNewClip), "new_clip");
  EXPECT_EQ(String(EventError), "error");
  EXPECT_EQ(String(static_cast<EventOp>(7)), "unknown");
}

TEST(NewMonitorDeathTest, RefusesProgrammingErrors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EventQueue events(kEventsCapacity);
  LogLines log;
  EXPECT_DEATH(NewMonitor(nullptr, &events, std::chrono::milliseconds(0), log.Logger()),
               "clipboard: monitor interval must be positive");
  EXPECT_DEATH(NewMonitor(nullptr, &events, std::chrono::milliseconds(-5), log.Logger()),
               "clipboard: monitor interval must be positive");
  EXPECT_DEATH(NewMonitor(nullptr, &events, std::chrono::milliseconds(100), nullptr),
               "clipboard: monitor requires a non-nil logger");
}

// ---------------------------------------------------------------------------------------------
// The change-event gate.

class GateTest : public MonitorTest {
 protected:
  GateTest() {
    MonitorOptions o = fakeSlots(cb_);
    o.openWatch = [s = watch_]() -> base::Result<std::unique_ptr<ChangeWatch>> {
      return std::unique_ptr<ChangeWatch>(new FakeWatch(s));
    };
    Make(std::move(o));
  }
  void Signal(ChangeWatch::State st) {
    std::lock_guard<std::mutex> g(watch_->mu);
    watch_->pending = st;
  }
  std::shared_ptr<FakeWatchState> watch_ = std::make_shared<FakeWatchState>();
};

TEST_F(GateTest, LooksOnlyWhenTheOwnerChanged) {
  SetText("first");
  Tick();  // the first tick always looks
  EXPECT_EQ(log_.Count({"level=INFO", "msg=\"clipboard change events enabled\""}), 1u);
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::String("first")));

  int tools = cb_->Tools();
  SetText("changed without an event");
  Tick();
  Tick();
  EXPECT_EQ(cb_->Tools(), tools) << "no event, no tool";

  Signal(ChangeWatch::State::Changed);
  Tick();
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::String("changed without an event")));
  tools = cb_->Tools();
  Tick();
  EXPECT_EQ(cb_->Tools(), tools);
  EXPECT_EQ(log_.Count({"change events"}), 1u) << "the gate's state is logged once";
}

TEST_F(GateTest, AFailedLookIsRepeatedWithoutAnEvent) {
  cb_->textError = base::Error("clipboard: read text: exit status 1");
  Tick();
  Tick();
  EXPECT_THAT(Drain(), SizeIs(2));
  cb_->textError.reset();
  SetText("readable again");
  Tick();
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::String("readable again")));
  int tools = cb_->Tools();
  Tick();
  EXPECT_EQ(cb_->Tools(), tools);
}

TEST_F(GateTest, ASuppressedTickLeavesEventsAloneAndTheNextTickLooks) {
  SetText("copied");
  Tick();
  Drain();
  SetText("restored");
  monitor_->SuppressNext();
  Signal(ChangeWatch::State::Changed);
  int polls = watch_->polls;
  Tick();
  EXPECT_EQ(watch_->polls, polls) << "the suppressed tick does not drain the events";
  Signal(ChangeWatch::State::Quiet);  // even with the event gone, the next tick looks
  Tick();
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::String("restored")));
}

TEST_F(GateTest, ALookDuringWhichTheOwnerChangedIsRepeated) {
  // The owner changes while the tools run, on every look: the first look is dropped, the one
  // after it counts (at most one drop in a row).
  MonitorOptions o = fakeSlots(cb_);
  auto inner = o.probe;
  o.probe = [inner, w = watch_] {
    {
      std::lock_guard<std::mutex> g(w->mu);
      w->pending = ChangeWatch::State::Changed;
    }
    return inner();
  };
  o.openWatch = [s = watch_]() -> base::Result<std::unique_ptr<ChangeWatch>> {
    return std::unique_ptr<ChangeWatch>(new FakeWatch(s));
  };
  Make(std::move(o));
  SetText("racing");
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());
  EXPECT_EQ(monitor_->LastHash(), "");
  EXPECT_EQ(log_.Count({"level=DEBUG", "msg=\"clipboard changed during the look; looking again\""}),
            1u);
  Tick();
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::String("racing")));
}

TEST_F(GateTest, ABrokenConnectionFallsBackToLookingEveryTick) {
  SetText("one");
  Tick();
  Signal(ChangeWatch::State::Broken);
  SetText("two");
  Tick();
  EXPECT_EQ(
      log_.Count({"level=WARN", "msg=\"clipboard change events unavailable, polling with tools\"",
                  "error=\"connection lost\""}),
      1u);
  SetText("three");
  Tick();
  EXPECT_THAT(DrainHashes(),
              ElementsAre(hash::String("one"), hash::String("two"), hash::String("three")));
}

TEST_F(MonitorTest, WithoutAGateEveryTickLooks) {
  SetText("same");
  Tick();
  int tools = cb_->Tools();
  Tick();
  Tick();
  EXPECT_EQ(cb_->Tools(), tools + 4);  // probe and text read, twice
  EXPECT_EQ(
      log_.Count({"level=WARN", "msg=\"clipboard change events unavailable, polling with tools\""}),
      1u);
}

// ---------------------------------------------------------------------------------------------
// The poll loop.

TEST_F(MonitorTest, TheLoopTicksUntilCancelled) {
  monitor_ = NewMonitor(std::make_shared<FakeReader>(cb_), &events_, std::chrono::milliseconds(10),
                        log_.Logger(), fakeSlots(cb_));
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  SetText("seen by the loop");
  monitor_->Start(ctx);
  auto [waitCtx, waitCancel] = base::Context::WithTimeout(ctx, std::chrono::seconds(10));
  auto event = events_.Pop(waitCtx);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->Clip.Content, "seen by the loop");
  // Suppression and LastHash from another task while the loop runs.
  for (int i = 0; i < 50; ++i) {
    monitor_->SuppressNext();
    EXPECT_EQ(monitor_->LastHash(), hash::String("seen by the loop"));
    SetText("text " + std::to_string(i % 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  cancel();
  monitor_->Wait();
  waitCancel();
  EXPECT_EQ(log_.Count({"level=INFO", "msg=\"clipboard monitor started\"", "interval=10ms"}), 1u);
  EXPECT_EQ(log_.Count({"level=INFO", "msg=\"clipboard monitor stopped\""}), 1u);
}

TEST_F(MonitorTest, TheFirstTickComesOneIntervalAfterStart) {
  monitor_ = NewMonitor(std::make_shared<FakeReader>(cb_), &events_, std::chrono::hours(1),
                        log_.Logger(), fakeSlots(cb_));
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  monitor_->Start(ctx);
  monitor_->Start(ctx);  // only the first call starts a loop
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cancel();
  monitor_->Wait();
  EXPECT_EQ(cb_->Tools(), 0);
  EXPECT_EQ(log_.Count({"msg=\"clipboard monitor started\""}), 1u);
}

// ---------------------------------------------------------------------------------------------
// The real gate on a private X server.

class SelectionWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Ok()) GTEST_SKIP() << x_.Problem();
    display_.emplace("DISPLAY", x_.Display());
    wayland_.emplace("WAYLAND_DISPLAY", "");
  }
  static void Copy(const std::string& text) {
    base::RunOptions options;
    options.stdinData = text;
    options.timeout = std::chrono::seconds(5);
    auto run = base::Run("xclip", {"-in", "-selection", "clipboard"}, options);
    ASSERT_TRUE(run.has_value() && run->Success());
  }
  // Polls until the watch reports something other than Quiet, for at most two seconds.
  static ChangeWatch::State Next(ChangeWatch& w) {
    for (int i = 0; i < 200; ++i) {
      auto st = w.Poll();
      if (st != ChangeWatch::State::Quiet) return st;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ChangeWatch::State::Quiet;
  }
  XvfbServer x_;
  std::optional<ScopedEnv> display_;
  std::optional<ScopedEnv> wayland_;
};

TEST_F(SelectionWatchTest, ReportsOwnerChangesOfTheClipboard) {
  auto watch = OpenSelectionWatch();
  ASSERT_THAT(watch, IsOk());
  EXPECT_EQ((*watch)->Poll(), ChangeWatch::State::Quiet);
  Copy("one");
  EXPECT_EQ(Next(**watch), ChangeWatch::State::Changed);
  EXPECT_EQ((*watch)->Poll(), ChangeWatch::State::Quiet);
  // Every new copy sets the owner again.
  Copy("two");
  EXPECT_EQ(Next(**watch), ChangeWatch::State::Changed);
}

TEST_F(SelectionWatchTest, IsUnavailableWithoutAnXDisplayOrUnderWayland) {
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(OpenSelectionWatch().has_value());
  }
  {
    ScopedEnv display("DISPLAY", "");
    EXPECT_FALSE(OpenSelectionWatch().has_value());
  }
  {
    ScopedEnv display("DISPLAY", ":9999");
    auto watch = OpenSelectionWatch();
    ASSERT_FALSE(watch.has_value());
    EXPECT_THAT(watch.error().Message(), HasSubstr("cannot connect to X display \":9999\""));
  }
}

TEST_F(SelectionWatchTest, TheRealMonitorRunsNoToolWhileTheClipboardIsIdle) {
  std::atomic<int> probes{0};
  MonitorOptions o;
  o.probe = [&probes] {
    ++probes;
    return ProbeClipboard();
  };
  EventQueue events(kEventsCapacity);
  LogLines log;
  auto monitor = NewMonitor(NewCommandReader(ChooseTextTools({"", base::Getenv("PATH")})), &events,
                            std::chrono::milliseconds(500), log.Logger(), o);
  auto ctx = base::Context::Background();
  Copy("copied text");
  // xclip's serving child may take the clipboard just after the command returns, during the
  // first look, which is then repeated.
  for (int i = 0; i < 200 && !events.Size(); ++i) {
    monitor->tick(ctx);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto first = events.TryPop();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Clip.Content, "copied text");
  const int looks = probes.load();
  for (int i = 0; i < 5; ++i) monitor->tick(ctx);
  EXPECT_EQ(probes.load(), looks) << "idle ticks run no tool";

  Copy("copied again");
  for (int i = 0; i < 200 && !events.Size(); ++i) {
    monitor->tick(ctx);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto second = events.TryPop();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->Clip.Content, "copied again");
  EXPECT_EQ(log.Count({"level=INFO", "msg=\"clipboard change events enabled\""}), 1u);
}

}  // namespace
}  // namespace vellumix::clipboard
