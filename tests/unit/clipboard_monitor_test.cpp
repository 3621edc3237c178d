// The monitor: sequences of clipboard contents through fake reader and probe slots, the full
// queue, marked self-writes, the poll loop, the event-driven loop over fake change events, and
// the real change events and in-process reads on a private X server with friendly and hostile
// clipboard owners.

#include "clipboard/monitor.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "domain/settings_rules.h"
#include "hash/hash.h"
#include "support/big_text.h"
#include "support/display_required.h"
#include "support/matchers.h"
#include "support/owner_process.h"
#include "support/wait_for.h"
#include "support/xvfb.h"
#include "unit/clipboard_fakes.h"
#include "unit/clipboard_test_support.h"

namespace vellumix::clipboard {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::vellumix::testing::BigText;
using ::vellumix::testing::FakeClipboard;
using ::vellumix::testing::FakeReader;
using ::vellumix::testing::fakeSlots;
using ::vellumix::testing::FakeWatch;
using ::vellumix::testing::FakeWatchState;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::LogLines;
using ::vellumix::testing::OwnerProcess;
using ::vellumix::testing::ScopedEnv;
using ::vellumix::testing::TempDir;
using ::vellumix::testing::WaitUntil;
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

// Paused, a tick runs no tool; the first tick after resuming takes what the clipboard holds as
// reported (it was copied while paused), and only later copies are recorded.
TEST_F(MonitorTest, PausedTicksRunNoToolAndResumingSkipsWhatWasCopiedMeanwhile) {
  SetText("before");
  Tick();
  monitor_->SetPaused(true);
  SetText("copied while paused");
  const int tools = cb_->Tools();
  Tick();
  Tick();
  EXPECT_EQ(cb_->Tools(), tools);
  monitor_->SetPaused(false);
  Tick();
  EXPECT_GT(cb_->Tools(), tools);
  SetText("after");
  Tick();
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::String("before"), hash::String("after")));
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

// A selection of white space only (xterm hands over "\n" for a selected empty line) would be a
// row that shows nothing: it is not recorded, and like an empty clipboard it keeps the last hash.
TEST_F(MonitorTest, WhiteSpaceOnlyCopiesAreNotRecorded) {
  SetText("X");
  Tick();
  const std::string blanks[] = {"\n", " ", "\t\r\n  ", "\u00A0\u3000\u2003\u2028"};
  for (const std::string& blank : blanks) {
    SetText(blank);
    Tick();
    EXPECT_EQ(monitor_->LastHash(), hash::String("X")) << base::Quote(blank);
  }
  EXPECT_EQ(log_.Count({"level=DEBUG", "msg=\"clipboard holds only white space; not recorded\""}),
            std::size(blanks));
  // Text with white space around it is recorded as copied, and so is a zero-width character,
  // which the popup shows as a mark.
  SetText(" x\n");
  Tick();
  SetText("\u200B");
  Tick();
  SetText("X");
  Tick();
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::String("X"), hash::String(" x\n"),
                                         hash::String("\u200B"), hash::String("X")));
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

TEST_F(MonitorTest, MarkedContentIsNotReportedButTheNextCopyIs) {
  SetText("before");
  Tick();
  Drain();
  // The service marks what it is about to write; the look that follows finds nothing new.
  EXPECT_EQ(monitor_->MarkReported(hash::String("restored")), hash::String("before"));
  SetText("restored");
  Tick();
  EXPECT_THAT(Drain(), IsEmpty());
  SetText("copied right after");
  Tick();
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::String("copied right after")));
}

TEST_F(MonitorTest, UnmarkingAFailedWriteRestoresThePreviousHashUnlessALookMovedOn) {
  SetText("before");
  Tick();
  Drain();
  std::string previous = monitor_->MarkReported(hash::String("never written"));
  monitor_->UnmarkReported(hash::String("never written"), previous);
  EXPECT_EQ(monitor_->LastHash(), hash::String("before"));
  // The user copies the text whose write failed: it is recorded.
  SetText("never written");
  Tick();
  EXPECT_THAT(DrainHashes(), ElementsAre(hash::String("never written")));

  previous = monitor_->MarkReported(hash::String("other"));
  SetText("seen meanwhile");
  Tick();
  monitor_->UnmarkReported(hash::String("other"), previous);
  EXPECT_EQ(monitor_->LastHash(), hash::String("seen meanwhile"));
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
  // The same failure twice is one warning (see ARepeatedReadFailureIsOneWarning).
  EXPECT_EQ(log_.Count({"level=WARN", "msg=\"clipboard read failed\"",
                        "error=\"clipboard: read text: exit status 1\""}),
            1u);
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
    const base::Error missing(
        "clipboard: read: exec: \"xclip\": executable file not found in $PATH");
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
// The poll loop with the tools.

TEST_F(MonitorTest, WhenPollingEveryTickLooks) {
  SetText("same");
  Tick();
  int tools = cb_->Tools();
  Tick();
  Tick();
  EXPECT_EQ(cb_->Tools(), tools + 4);  // probe and text read, twice
}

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
  // Marks and LastHash from another task while the loop runs: a tick between every two rounds.
  for (int i = 0; i < 50; ++i) {
    const int tools = cb_->Tools();
    std::string previous = monitor_->MarkReported(hash::String("mark " + std::to_string(i)));
    monitor_->UnmarkReported(hash::String("mark " + std::to_string(i)), previous);
    EXPECT_FALSE(monitor_->LastHash().empty());
    SetText("text " + std::to_string(i % 3));
    if (!WaitUntil([&] { return cb_->Tools() > tools; })) {
      ADD_FAILURE() << "no tick after round " << i;
      break;
    }
  }
  cancel();
  monitor_->Wait();
  waitCancel();
  EXPECT_EQ(log_.Count({"level=INFO", "msg=\"clipboard monitor started\"", "interval=10ms"}), 1u);
  EXPECT_EQ(
      log_.Count({"level=WARN", "msg=\"clipboard change events unavailable, polling with tools\""}),
      1u);
  EXPECT_EQ(log_.Count({"level=INFO", "msg=\"clipboard monitor stopped\""}), 1u);
}

TEST_F(MonitorTest, TheFirstTickComesOneIntervalAfterStart) {
  // The loop's waits, with the tools run before each.
  struct Sleep {
    base::Clock::duration length;
    int toolsBefore;
  };
  std::mutex mu;
  std::vector<Sleep> sleeps;
  const auto sleepsSoFar = [&] {
    std::lock_guard<std::mutex> g(mu);
    return sleeps;
  };
  MonitorOptions options = fakeSlots(cb_);
  options.sleepFor = [&, cb = cb_](const base::Context& ctx, base::Clock::duration d) {
    {
      std::lock_guard<std::mutex> g(mu);
      sleeps.push_back({d, cb->Tools()});
    }
    return base::SleepFor(ctx, d);
  };
  const auto interval = std::chrono::hours(1);
  monitor_ =
      NewMonitor(std::make_shared<FakeReader>(cb_), &events_, interval, log_.Logger(), options);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  monitor_->Start(ctx);
  monitor_->Start(ctx);  // only the first call starts a loop
  EXPECT_TRUE(WaitUntil([&] { return !sleepsSoFar().empty(); })) << "the loop never waited";
  cancel();
  monitor_->Wait();
  const std::vector<Sleep> seen = sleepsSoFar();
  ASSERT_EQ(seen.size(), 1u) << "one loop, ended while it waited for its first tick";
  EXPECT_EQ(seen[0].toolsBefore, 0) << "no tick before the first wait";
  EXPECT_GT(seen[0].length, interval - std::chrono::minutes(1));
  EXPECT_LE(seen[0].length, interval);
  EXPECT_EQ(cb_->Tools(), 0);
  EXPECT_EQ(log_.Count({"msg=\"clipboard monitor started\""}), 1u);
}

// ---------------------------------------------------------------------------------------------
// The event-driven loop, over fake change events and reads.

class EventLoopTest : public MonitorTest {
 protected:
  void StartLoop(std::chrono::milliseconds interval = std::chrono::milliseconds(500)) {
    MonitorOptions o = fakeSlots(cb_);
    o.openWatch = [s = watch_, cb = cb_]() -> base::Result<std::unique_ptr<ChangeWatch>> {
      return std::unique_ptr<ChangeWatch>(new FakeWatch(s, cb));
    };
    monitor_ = NewMonitor(std::make_shared<FakeReader>(cb_), &events_, interval, log_.Logger(),
                          std::move(o));
    monitor_->Start(ctx_);
  }
  void TearDown() override {
    cancel_();
    if (monitor_) monitor_->Wait();
  }
  // The next event (ten seconds at most).
  std::optional<Event> Next() {
    auto [ctx, cancel] = base::Context::WithTimeout(ctx_, std::chrono::seconds(10));
    auto e = events_.Pop(ctx);
    cancel();
    return e;
  }
  std::string NextContent() {
    auto e = Next();
    return e ? e->Clip.Content : "<no event>";
  }
  // Waits until the loop sleeps on the change events again after `reads` reads.
  bool IdleAfter(int reads) {
    return watch_->Until([&] { return watch_->waiting && watch_->reads == reads; });
  }

  std::shared_ptr<FakeWatchState> watch_ = std::make_shared<FakeWatchState>();
  std::pair<base::Context, base::CancelFunc> run_ =
      base::Context::WithCancel(base::Context::Background());
  const base::Context& ctx_ = run_.first;
  const base::CancelFunc& cancel_ = run_.second;
};

TEST_F(EventLoopTest, LooksAtOnceAndThenOnlyWhenTheOwnerChanges) {
  SetText("already there");
  StartLoop();
  EXPECT_EQ(NextContent(), "already there");
  EXPECT_EQ(log_.Count({"level=INFO", "msg=\"clipboard change events enabled\""}), 1u);
  ASSERT_TRUE(IdleAfter(1));
  EXPECT_EQ(watch_->lastUntil, std::nullopt) << "no safety look after a good one";
  EXPECT_EQ(cb_->Tools(), 0) << "nothing runs a tool";

  SetText("copied");
  watch_->Change();
  EXPECT_EQ(NextContent(), "copied");
  // The same content again (an owner that re-asserts itself) is not reported again.
  watch_->Change();
  ASSERT_TRUE(IdleAfter(3));
  EXPECT_THAT(Drain(), IsEmpty());
}

TEST_F(EventLoopTest, ChangesDuringALookCauseExactlyOneMoreLook) {
  SetText("first");
  watch_->Hold();
  StartLoop();
  ASSERT_TRUE(watch_->Until([&] { return watch_->readHeld; }));
  // Five copies while the first look runs: the last one is what the next look finds.
  for (int i = 1; i <= 5; ++i) {
    SetText("copy " + std::to_string(i));
    watch_->Change();
  }
  watch_->Release();
  EXPECT_EQ(NextContent(), "copy 5");
  ASSERT_TRUE(IdleAfter(2));
  EXPECT_THAT(Drain(), IsEmpty());
}

TEST_F(EventLoopTest, AFailedLookIsRepeatedAfterTheIntervalWithoutAChange) {
  cb_->textError = base::Error("clipboard: read text UTF8_STRING: owner did not answer");
  StartLoop(std::chrono::milliseconds(20));
  ASSERT_TRUE(watch_->Until([&] { return watch_->reads >= 3; }));
  EXPECT_EQ(watch_->pendingChanges, 0);
  {
    std::lock_guard<std::mutex> g(cb_->mu);
    cb_->textError.reset();
    cb_->text = "answered at last";
  }
  std::optional<Event> e;
  do {
    e = Next();
  } while (e && e->Op == EventError);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Clip.Content, "answered at last");
  // One owner failing again and again is warned about once.
  EXPECT_EQ(log_.Count({"level=WARN", "msg=\"clipboard read failed\""}), 1u);
  EXPECT_GE(log_.Count({"level=DEBUG", "msg=\"clipboard read failed\""}), 1u);
  ASSERT_TRUE(watch_->Until([&] { return watch_->waiting && !watch_->lastUntil; }));
}

TEST_F(EventLoopTest, EachFailingOwnerIsWarnedAboutOnce) {
  cb_->imageError = base::Error("clipboard: read image image/png: owner did not answer");
  StartLoop(std::chrono::milliseconds(10));
  ASSERT_TRUE(watch_->Until([&] { return watch_->reads >= 3; }));
  {
    std::lock_guard<std::mutex> g(watch_->mu);
    watch_->ownership = 2;
  }
  const int reads = watch_->reads;
  ASSERT_TRUE(watch_->Until([&] { return watch_->reads >= reads + 3; }));
  EXPECT_EQ(log_.Count({"level=WARN", "msg=\"failed to read clipboard image\""}), 2u);
  EXPECT_THAT(Drain(), IsEmpty()) << "a failed image read publishes nothing";
}

TEST_F(EventLoopTest, ALookDuringWhichTheOwnerChangedIsDroppedOnceAndRepeated) {
  SetText("racing");
  {
    std::lock_guard<std::mutex> g(watch_->mu);
    watch_->racedReads = 2;  // two looks in a row race: the first is dropped, the second counts
  }
  StartLoop();
  EXPECT_EQ(NextContent(), "racing");
  EXPECT_EQ(watch_->reads, 2);
  EXPECT_EQ(log_.Count({"level=DEBUG", "msg=\"clipboard changed during the look; looking again\""}),
            1u);
}

TEST_F(EventLoopTest, SecretsAndOversizedContentAreNotRecordedNorRetried) {
  cb_->secret = true;
  SetText("hunter2");
  StartLoop(std::chrono::milliseconds(10));
  ASSERT_TRUE(IdleAfter(1));
  EXPECT_EQ(watch_->lastUntil, std::nullopt);
  EXPECT_THAT(Drain(), IsEmpty());
  EXPECT_EQ(monitor_->LastHash(), "");
}

// While paused the loop takes the change events but never looks (a DEBUG line says so each
// time); after resuming it looks again only at the next change, so what was copied while paused
// stays unrecorded.
TEST_F(EventLoopTest, PausedLooksAtNothingAndResumingRecordsOnlyLaterCopies) {
  SetText("copied before the start, while paused");
  monitor_ = nullptr;
  MonitorOptions o = fakeSlots(cb_);
  o.openWatch = [s = watch_, cb = cb_]() -> base::Result<std::unique_ptr<ChangeWatch>> {
    return std::unique_ptr<ChangeWatch>(new FakeWatch(s, cb));
  };
  monitor_ = NewMonitor(std::make_shared<FakeReader>(cb_), &events_, std::chrono::milliseconds(500),
                        log_.Logger(), std::move(o));
  EXPECT_TRUE(monitor_->SetPaused(true));
  EXPECT_FALSE(monitor_->SetPaused(true)) << "no change";
  monitor_->Start(ctx_);
  ASSERT_TRUE(watch_->Until([&] { return watch_->waiting && watch_->waits == 1; }));
  SetText("a password copied while paused");
  watch_->Change();
  ASSERT_TRUE(watch_->Until([&] { return watch_->waiting && watch_->waits == 2; }));
  auto skipped = [&] {
    return log_.Count({"level=DEBUG", "msg=\"recording paused; clipboard not recorded\""});
  };
  EXPECT_EQ(skipped(), 2u) << "the first look and the change";
  EXPECT_TRUE(monitor_->SetPaused(false));
  SetText("copied after resuming");
  watch_->Change();
  EXPECT_EQ(NextContent(), "copied after resuming");
  EXPECT_EQ(skipped(), 2u);
  EXPECT_EQ(watch_->reads, 1);
  EXPECT_EQ(cb_->Tools(), 0);
  EXPECT_THAT(Drain(), IsEmpty());
}

// A copy whose owner is on the ignored list is not read at all, whichever of its names matches;
// the DEBUG line names the application and nothing of the content.
TEST_F(EventLoopTest, CopiesFromIgnoredApplicationsAreNotRead) {
  struct Case {
    OwnerApplication app;
    std::string ignoredAs;  // empty: recorded
  };
  const std::vector<Case> cases = {
      {{"KeePass2", "", ""}, "KeePass2"},
      {{"mono", "keepass2", "KeePass2"}, "keepass2"},
      {{"", "", "Bitwarden"}, "Bitwarden"},
      {{"xclip", "", ""}, ""},
      {{"firefox-esr", "Navigator", "firefox-esr"}, ""},
      {{"", "", ""}, ""},
      {{"keepass", "keepass2x", ""}, ""},
  };
  StartLoop();
  ASSERT_TRUE(IdleAfter(1));
  Drain();
  monitor_->SetIgnoredApps(domain::ParseIgnoredApps("keepass2, bitwarden"));
  int reads = watch_->reads;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app.processName + "/" + c.app.instance + "/" + c.app.className);
    const std::string text = "secret " + std::to_string(++n);
    {
      std::lock_guard<std::mutex> g(watch_->mu);
      watch_->app = c.app;
    }
    SetText(text);
    watch_->Change();
    if (c.ignoredAs.empty()) {
      EXPECT_EQ(NextContent(), text);
      ++reads;
    }
    ASSERT_TRUE(watch_->Until([&] { return watch_->waiting && watch_->appQueries == n + 0; }));
    ASSERT_TRUE(IdleAfter(reads));
    if (!c.ignoredAs.empty()) {
      EXPECT_THAT(Drain(), IsEmpty());
      EXPECT_EQ(log_.Count({"level=DEBUG",
                            "msg=\"clipboard owner is an ignored application; not recorded\"",
                            "application=" + c.ignoredAs}),
                1u);
    }
  }
  for (const std::string& line : log_.Lines()) EXPECT_THAT(line, Not(HasSubstr("secret ")));
  // An empty list asks nothing about the owner.
  monitor_->SetIgnoredApps({});
  const int queries = watch_->appQueries;
  SetText("after the list was emptied");
  watch_->Change();
  EXPECT_EQ(NextContent(), "after the list was emptied");
  EXPECT_EQ(watch_->appQueries, queries);
}

TEST_F(EventLoopTest, ABrokenConnectionFallsBackToPollingWithTheTools) {
  SetText("one");
  StartLoop(std::chrono::milliseconds(10));
  EXPECT_EQ(NextContent(), "one");
  watch_->Break();
  SetText("two");
  EXPECT_EQ(NextContent(), "two");
  EXPECT_GT(cb_->Tools(), 0);
  EXPECT_EQ(
      log_.Count({"level=WARN", "msg=\"clipboard change events unavailable, polling with tools\"",
                  "error=\"connection lost\""}),
      1u);
}

// ---------------------------------------------------------------------------------------------
// The real thing on a private X server: xclip copies, and owners from tests/x11_owner.

class SelectionWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Ok()) VX_SKIP_WITHOUT_DISPLAY(x_.Problem());
    display_.emplace("DISPLAY", x_.Display());
    wayland_.emplace("WAYLAND_DISPLAY", "");
  }
  void TearDown() override {
    cancel_();
    if (monitor_) monitor_->Wait();
    if (HasFailure()) {
      for (const auto& line : log_.Lines()) std::fprintf(stderr, "log: %s", line.c_str());
    }
  }
  static void Copy(const std::string& text) {
    base::RunOptions options;
    options.stdinData = text;
    options.timeout = std::chrono::seconds(5);
    auto run = base::Run("xclip", {"-in", "-selection", "clipboard"}, options);
    ASSERT_TRUE(run.has_value() && run->Success());
  }
  std::unique_ptr<OwnerProcess> Owner(const std::vector<std::string>& args) {
    auto p = std::make_unique<OwnerProcess>(VX_TEST_OWNER, args);
    EXPECT_TRUE(p->Ready()) << "vx_test_owner " << args.front() << " did not start";
    return p;
  }
  // The real monitor with the real change events; its tools are the real ones too.
  void StartMonitor(MonitorOptions o = {}) {
    monitor_ = NewMonitor(NewCommandReader(tools::ChooseTextTools({"", base::Getenv("PATH")})),
                          &events_, std::chrono::milliseconds(500), log_.Logger(), std::move(o));
    monitor_->Start(ctx_);
  }
  // Events until one carries `content` (ten seconds at most); their contents in order.
  std::vector<std::string> EventsUntil(const std::string& content) {
    std::vector<std::string> seen;
    auto [ctx, cancel] = base::Context::WithTimeout(ctx_, std::chrono::seconds(10));
    while (auto e = events_.Pop(ctx)) {
      seen.push_back(e->Op == EventNewClip ? e->Clip.Content : "<error>");
      if (seen.back() == content) break;
    }
    cancel();
    return seen;
  }

  XvfbServer x_;
  std::optional<ScopedEnv> display_;
  std::optional<ScopedEnv> wayland_;
  LogLines log_;
  EventQueue events_{kEventsCapacity};
  std::shared_ptr<Monitor> monitor_;
  std::pair<base::Context, base::CancelFunc> run_ =
      base::Context::WithCancel(base::Context::Background());
  const base::Context& ctx_ = run_.first;
  const base::CancelFunc& cancel_ = run_.second;
};

TEST_F(SelectionWatchTest, ReadsTextImagesAndSecretsInProcessByTheToolsRules) {
  auto watch = OpenSelectionWatch(1024 * 1024);
  ASSERT_THAT(watch, IsOk());
  ChangeWatch& w = **watch;
  auto ctx = base::Context::Background();
  EXPECT_EQ(w.Read(ctx).kind, Look::Kind::Empty) << "nobody owns the clipboard";

  TempDir dir;
  const std::string png = "\x89PNG\r\n\x1a\n not really decoded here";
  std::ofstream(dir.File("a.png"), std::ios::binary) << png;
  const std::string jpeg = "\xff\xd8\xff jpeg bytes";
  std::ofstream(dir.File("a.jpg"), std::ios::binary) << jpeg;
  struct Case {
    std::vector<std::string> owner;
    Look::Kind kind;
    std::string bytes;
  };
  const Case cases[] = {
      {{"text", "plain\ntext\r\n"}, Look::Kind::Text, "plain\ntext\r\n"},
      {{"image", dir.File("a.png"), "image/png", "text beside it"}, Look::Kind::Image, png},
      {{"image", dir.File("a.jpg"), "image/jpeg"}, Look::Kind::Image, jpeg},
      // WebP is offered but not stored by this program: the text beside it is recorded.
      {{"image", dir.File("a.png"), "image/webp", "text beside webp"},
       Look::Kind::Text,
       "text beside webp"},
      {{"secret", "hunter2"}, Look::Kind::Secret, ""},
      {{"big-text", "1048577"}, Look::Kind::Text, BigText(1048577)},
      {{"image", dir.File("big.png"), "image/png"}, Look::Kind::TooLarge, ""},
      {{"silent"}, Look::Kind::TextFailed, ""},
      {{"garbage"}, Look::Kind::TextFailed, ""},
  };
  std::ofstream(dir.File("big.png"), std::ios::binary) << std::string(1024 * 1024 + 1, 'p');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner.front() + " " + c.owner.back());
    auto owner = Owner(c.owner);
    Look look = w.Read(ctx);
    EXPECT_EQ(look.kind, c.kind) << (look.error ? look.error->Message() : "");
    EXPECT_EQ(look.bytes, c.bytes);
    if (c.kind == Look::Kind::TooLarge) {
      // What was too large, and the limit it passed, for the user's notice.
      EXPECT_TRUE(look.image);
      EXPECT_EQ(look.limit, 1024u * 1024u);
    }
    EXPECT_NE(look.ownership, 0u);
    EXPECT_FALSE(look.raced);
  }
}

// An image too large to read is not recorded but reported as a skipped copy, once per copy.
TEST_F(SelectionWatchTest, AnImageTooLargeToReadIsReportedAsSkipped) {
  TempDir dir;
  std::ofstream(dir.File("big.png"), std::ios::binary) << std::string(1024 * 1024 + 1, 'p');
  std::mutex mu;
  std::vector<SkippedCopy> skipped;
  MonitorOptions o;
  o.openWatch = [] { return OpenSelectionWatch(1024 * 1024); };
  o.skipped = [&](const SkippedCopy& copy) {
    std::lock_guard<std::mutex> g(mu);
    skipped.push_back(copy);
  };
  StartMonitor(std::move(o));
  ASSERT_TRUE(WaitUntil([&] { return log_.Count({"clipboard change events enabled"}) == 1; }));
  auto owner = Owner({"image", dir.File("big.png"), "image/png"});
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(mu);
    return !skipped.empty();
  }));
  Copy("after the big one");
  EXPECT_EQ(EventsUntil("after the big one"), std::vector<std::string>{"after the big one"});
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(skipped, (std::vector<SkippedCopy>{{SkippedCopy::Kind::Image, 0, 1024 * 1024}}));
}

TEST_F(SelectionWatchTest, EveryCopyIsRecordedOnceInOrder) {
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return log_.Count({"clipboard change events enabled"}) == 1; }));
  std::vector<std::string> copies;
  std::vector<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    copies.push_back("copy number " + std::to_string(i));
    Copy(copies.back());
    // The next copy comes once this one is recorded, taken off the queue as the service would.
    for (const std::string& s : EventsUntil(copies.back())) seen.push_back(s);
  }
  EXPECT_EQ(seen, copies);
}

TEST_F(SelectionWatchTest, ABurstOfCopiesEndsWithTheLastOneRecordedAndOrderKept) {
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return log_.Count({"clipboard change events enabled"}) == 1; }));
  // Thirty owners in a row, each taking the clipboard from the one before as fast as it can.
  std::vector<std::unique_ptr<OwnerProcess>> owners;
  for (int i = 0; i < 30; ++i)
    owners.push_back(Owner({"text", "burst " + std::to_string(100 + i)}));
  std::vector<std::string> seen = EventsUntil("burst 129");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "burst 129");
  // An owner overtaken before it answered is reported as an error (a loaded machine can starve
  // one past the transfer's limit); the clips recorded keep their order around it.
  std::erase(seen, std::string("<error>"));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
}

TEST_F(SelectionWatchTest, HostileOwnersDoNotStopCapture) {
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return log_.Count({"clipboard change events enabled"}) == 1; }));
  {
    auto silent = Owner({"silent"});
    // The look gives up after the time limit and warns once for this owner.
    ASSERT_TRUE(WaitUntil([&] {
      return log_.Count({"level=WARN", "clipboard read failed"}) == 1;
    }));
  }
  Copy("after the silent one");
  EXPECT_EQ(EventsUntil("after the silent one").back(), "after the silent one");
  {
    auto flap = Owner({"flap", "1000", "3"});
    auto done = flap->Line(std::chrono::seconds(20));
    ASSERT_TRUE(done.has_value() && done->starts_with("done "));
    const std::string last = "flap " + done->substr(5);
    ASSERT_TRUE(WaitUntil([&] { return monitor_->LastHash() == hash::String(last); }))
        << "the last owner's content is recorded";
  }
  {
    const std::size_t warned = log_.Count({"level=WARN", "clipboard read failed"});
    auto garbage = Owner({"garbage"});
    ASSERT_TRUE(WaitUntil([&] {
      return log_.Count({"level=WARN", "clipboard read failed"}) > warned;
    }));
  }
  Copy("after the garbage");
  EXPECT_EQ(EventsUntil("after the garbage").back(), "after the garbage");
}

TEST_F(SelectionWatchTest, WithTheXConnectionRefusedTheToolsPoll) {
  // DISPLAY names no server: no change events, so the tools poll (and fail, since they cannot
  // reach the clipboard either).
  ScopedEnv display("DISPLAY", ":9999");
  monitor_ = NewMonitor(NewCommandReader(tools::ChooseTextTools({"", base::Getenv("PATH")})),
                        &events_, std::chrono::milliseconds(20), log_.Logger());
  monitor_->Start(ctx_);
  auto [ctx, cancel] = base::Context::WithTimeout(ctx_, std::chrono::seconds(10));
  auto e = events_.Pop(ctx);
  cancel();
  // The task reads DISPLAY when it runs a tool: stop it before DISPLAY changes back.
  cancel_();
  monitor_->Wait();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Op, EventError);
  EXPECT_EQ(
      log_.Count({"level=WARN", "msg=\"clipboard change events unavailable, polling with tools\"",
                  "cannot connect to X display"}),
      1u);
}

}  // namespace
}  // namespace vellumix::clipboard
