// The clipboard service end to end over a real database and image store: copies stored once,
// rollbacks, pruning, coalescing notifications, restores with a skipped tick, the image sweep,
// and the lifecycle. The clipboard itself is a fake; one test uses the real tools under Xvfb.

#include "clipboard/service.h"

#include <gmock/gmock.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "database/database.h"
#include "hash/hash.h"
#include "history/repository.h"
#include "images/storage.h"
#include "platform/x11/selection.h"
#include "settings/store.h"
#include "support/big_text.h"
#include "support/display_required.h"
#include "support/matchers.h"
#include "support/owner_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xvfb.h"
#include "unit/clipboard_fakes.h"
#include "unit/clipboard_test_support.h"

namespace vellumix::clipboard {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::vellumix::testing::BigText;
using ::vellumix::testing::ChildrenNamed;
using ::vellumix::testing::ErrorMessage;
using ::vellumix::testing::FakeClipboard;
using ::vellumix::testing::FakeReader;
using ::vellumix::testing::fakeSlots;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::LogLines;
using ::vellumix::testing::OwnerProcess;
using ::vellumix::testing::ScopedEnv;
using ::vellumix::testing::TempDir;
using ::vellumix::testing::WaitUntil;
using ::vellumix::testing::XvfbServer;

// Encodes a picture of a single colour as PNG in memory. Another size or colour gives other bytes
// and so another hash, which is how the tests make images that count as different copies.
std::string pngBytes(int w, int h, QColor color) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(color);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out.toStdString();
}

// A repository whose chosen operations fail, over the real one.
class FaultyRepository : public history::Repository {
 public:
  using history::Repository::Repository;
  // These switches are atomic because the test thread may flip them while the service's own task
  // is inside the repository.
  std::atomic<bool> failInsert{false}, failGetByID{false}, failUpdatePath{false}, failDelete{false},
      failExistingIDs{false};
  // Counts the calls that enforce the history limit, including those that remove nothing, so a
  // test can see that pruning was reached.
  std::atomic<int> prunes{0};

  std::optional<base::Error> insertError;  // set before the copy that meets it
  // The error from failInsert carries no mark, so the service sees it as a plain failure.
  // insertError is returned as the test built it and may carry a database mark that the recording
  // state turns into a fault. With neither set the row is really written.
  base::Result<std::int64_t> Insert(const base::Context& ctx, const domain::Clip& c) override {
    if (failInsert) return base::Error("history: insert: exec: disk I/O error");
    if (insertError) return *insertError;
    return Repository::Insert(ctx, c);
  }
  base::Result<domain::Clip> GetByID(const base::Context& ctx, std::int64_t id) override {
    if (failGetByID) return base::Error("history: get by id=1: scan: broken");
    return Repository::GetByID(ctx, id);
  }
  base::Status UpdateImagePath(const base::Context& ctx, std::int64_t id,
                               std::string_view p) override {
    if (failUpdatePath) return base::Error("history: update image_path id=1: not found");
    return Repository::UpdateImagePath(ctx, id, p);
  }
  base::Result<std::string> Delete(const base::Context& ctx, std::int64_t id) override {
    if (failDelete) return base::Error("history: delete: exec id=1: locked");
    return Repository::Delete(ctx, id);
  }
  // Runs in place of the calls the purge makes between its pieces (`between` is the service's).
  std::function<void(const std::function<void()>& between)> betweenPurgePieces;
  base::Status PurgeDeleted(const base::Context& ctx,
                            const std::function<void()>& between) override {
    // Without a hook, or when the caller gave no function to run between pieces, the purge runs
    // unchanged. Otherwise the real purge calls the hook at each gap and the hook receives the
    // service's own function, so the test decides when and how often it runs.
    if (!betweenPurgePieces || !between) return Repository::PurgeDeleted(ctx, between);
    return Repository::PurgeDeleted(ctx, [&] { betweenPurgePieces(between); });
  }
  base::Result<std::int64_t> EnforceMaxHistory(const base::Context& ctx, std::int64_t m) override {
    // Counted before the real call, so a higher count means that pruning has begun, not that it
    // has finished.
    ++prunes;
    return Repository::EnforceMaxHistory(ctx, m);
  }
  base::Result<std::vector<std::int64_t>> ExistingIDs(const base::Context& ctx,
                                                      std::span<const std::int64_t> ids) override {
    if (failExistingIDs) return base::Error("history: existing ids: locked");
    return Repository::ExistingIDs(ctx, ids);
  }
};

// An image storage whose saves fail with the error a test gives, over the real one.
class FaultyStorage : public images::Storage {
 public:
  FaultyStorage(std::string dir, std::shared_ptr<base::Logger> log)
      : images::Storage(std::move(dir), std::move(log)) {}
  std::optional<base::Error> saveError;  // GUARDED_BY the test: set before the copy
  // With an error set nothing reaches the disk. The service has inserted the row by then, because
  // the file name needs its id, so this drives the rollback of that row.
  base::Result<std::string> Save(std::int64_t id, std::string_view bytes) override {
    if (saveError) return *saveError;
    return images::Storage::Save(id, bytes);
  }
};

// Settings whose auto_paste reads as the test says.
class TestSettings : public settings::Service {
 public:
  using settings::Service::Service;
  // Three situations are possible: empty reads the real setting, a value is returned as it stands,
  // and an error acts as a failed read. Other keys, such as the poll interval, always come from
  // the database.
  std::optional<base::Result<std::string>> autoPaste;
  base::Result<std::string> Get(const base::Context& ctx, std::string_view key) override {
    if (key == "auto_paste" && autoPaste) return *autoPaste;
    return settings::Service::Get(ctx, key);
  }
};

// Runs a real service over a temporary database and image directory, with a fake clipboard in
// front. A test puts content on the fake, the monitor finds it, the consumer task stores it
// through the repository and image storage, and a Subscription wakes the test. The log is the
// second way to observe progress, mainly for failures, which send no notification.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = database::Database::Open(dir_.File("vellumix.db"), log_.Logger());
    ASSERT_THAT(db, IsOk());
    db_ = std::move(*db);
    repo_ = std::make_unique<FaultyRepository>(*db_, log_.Logger());
    settings_ = std::make_unique<TestSettings>(*db_, log_.Logger());
    // The storage is constructed directly here, so the fixture creates its directory first.
    ASSERT_THAT(base::MkdirAll(dir_.File("images"), 0700), IsOk());
    images_ = std::make_unique<FaultyStorage>(dir_.File("images"), log_.Logger());
    // Must be in the database before the service starts; the first test checks that the start
    // message reports this interval. A short interval keeps the waits for the next look at the
    // clipboard short.
    ASSERT_THAT(settings_->Set(ctx_, "poll_interval_ms", "100"), IsOk());
  }

  void TearDown() override {
    // The tasks are ended before the log is printed and before the members they use are destroyed.
    // A test may have stopped the service already, as a second Stop does nothing more. The pointer
    // is null if the test never made a service.
    if (service_) service_->Stop();
    if (HasFailure()) {
      for (const auto& line : log_.Lines()) std::fprintf(stderr, "log: %s", line.c_str());
    }
  }

  // `now`, when given, stamps the new clips instead of the wall clock.
  void Make(std::shared_ptr<Reader> reader = nullptr, std::function<domain::Time()> now = {}) {
    // The default reader and the monitor's slots share the same fake clipboard, so what a restore
    // writes is what the monitor sees at its next look.
    if (!reader) reader = std::make_shared<FakeReader>(cb_);
    ServiceOptions options;
    options.monitor = fakeSlots(cb_);
    // An empty function leaves the monitor's default clock in place.
    if (now) options.monitor.now = std::move(now);
    service_ = NewService(std::move(reader), repo_.get(), images_.get(), settings_.get(),
                          log_.Logger(), options);
  }

  // Makes a default service if the test has not made one. Tests that wait for the first copy call
  // Make and Subscribe themselves before this, since a store that finished before the subscription
  // existed would go unheard.
  void Start() {
    if (!service_) Make();
    service_->Start(ctx_);
  }

  // Waits for the next notification (ten seconds at most).
  bool Notified(Subscription& sub) {
    // Returns false if the ten seconds pass without a notification. The wait consumes the
    // notification, so each expected store needs its own call.
    auto [ctx, cancel] = base::Context::WithTimeout(ctx_, std::chrono::seconds(10));
    bool got = sub.Wait(ctx);
    cancel();
    return got;
  }

  ::testing::AssertionResult LogEventually(std::initializer_list<std::string_view> parts,
                                           std::size_t n = 1) {
    // Waits until at least n log lines each contain every given part, in any order. Parts spread
    // over several lines do not count. Lines are counted from the start of the test or from the
    // last Clear, so a test that expects a message a second time must clear the log or raise n.
    std::vector<std::string_view> p(parts);
    return WaitUntil(
        [&] {
          std::size_t count = 0;
          for (const auto& line : log_.Lines()) {
            bool all = true;
            for (auto part : p) all = all && line.find(part) != std::string::npos;
            count += all ? 1 : 0;
          }
          return count >= n;
        },
        std::chrono::seconds(10),
        [&] {
          // On a timeout the whole log becomes the failure message, to show what happened instead.
          std::string all;
          for (const auto& line : log_.Lines()) all += line;
          return all;
        });
  }

  std::vector<domain::Clip> Clips() {
    // Asks for the history without a limit, newest first; several tests rely on index 0 being the
    // latest clip. A failed read marks the test as failed and gives an empty list, so a caller
    // should check the size before it indexes.
    auto clips = repo_->Recent(ctx_, -1);
    EXPECT_THAT(clips, IsOk());
    return clips.value_or(std::vector<domain::Clip>{});
  }

  std::vector<std::string> ImageFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(images_->ImagesDir())) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted for comparison. Files
    // other than images are listed too, which the sweep tests need.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so the service goes first, and the database and this
  // directory outlive all that use them. The service holds plain pointers to the repository,
  // settings and images; moving service_ up would leave it with dangling ones during destruction.
  TempDir dir_;
  LogLines log_;
  base::Context ctx_ = base::Context::Background();
  std::unique_ptr<database::Database> db_;
  std::unique_ptr<FaultyRepository> repo_;
  std::unique_ptr<TestSettings> settings_;
  std::unique_ptr<FaultyStorage> images_;
  std::shared_ptr<FakeClipboard> cb_ = std::make_shared<FakeClipboard>();
  std::unique_ptr<Service> service_;
};

TEST_F(ServiceTest, TextCopiesAreStoredOnce) {
  Make();
  // Subscribing and filling the clipboard before Start shows that content already there at the
  // start is stored like a new copy.
  Subscription sub = service_->Subscribe();
  cb_->SetText("hello");
  Start();
  EXPECT_TRUE(
      LogEventually({"level=INFO", "msg=\"clipboard service starting\"", "interval=100ms"}));
  ASSERT_TRUE(Notified(sub));
  cb_->SetText("world");
  ASSERT_TRUE(Notified(sub));
  cb_->SetText("hello");  // known content: no new row, but the subscribers still hear of it
  ASSERT_TRUE(Notified(sub));

  auto clips = Clips();
  ASSERT_EQ(clips.size(), 2u);
  std::vector<std::string> contents{clips[0].Content, clips[1].Content};
  EXPECT_THAT(contents, UnorderedElementsAre("hello", "world"));
  // Two log lines for one row: the second copy of "hello" goes through the same store path and is
  // logged again, while its hash finds the existing row.
  EXPECT_EQ(log_.Count({"level=DEBUG", "msg=\"clip persisted\"", "type=text",
                        "hash=" + hash::String("hello"), "length=5"}),
            2u);
}

TEST_F(ServiceTest, ImageCopiesAreStoredOnceWithTheirFiles) {
  const std::string png = pngBytes(300, 100, Qt::red);
  Make();
  Subscription sub = service_->Subscribe();
  cb_->SetImage(png);
  Start();
  ASSERT_TRUE(Notified(sub));
  auto clips = Clips();
  ASSERT_EQ(clips.size(), 1u);
  const domain::Clip& clip = clips[0];
  EXPECT_EQ(clip.Type, domain::ClipType::Image());
  EXPECT_EQ(clip.Hash, hash::Bytes(png));
  // The file is named after the row's id, so the row is inserted first, then the file saved, and
  // the path written back to the row last. For id 1 the files are 1.png and 1_thumb.png.
  EXPECT_EQ(clip.ImagePath,
            base::JoinPath({images_->ImagesDir(), std::to_string(clip.ID) + ".png"}));
  EXPECT_THAT(ImageFiles(), ElementsAre(std::to_string(clip.ID) + ".png",
                                        std::to_string(clip.ID) + "_thumb.png"));
  EXPECT_EQ(log_.Count({"level=DEBUG", "msg=\"image clip persisted\"",
                        "size=" + std::to_string(png.size())}),
            1u);

  // Copied again after something else: found on disk, not written again, still notified.
  cb_->SetText("in between");
  ASSERT_TRUE(Notified(sub));
  cb_->SetImage(png);
  ASSERT_TRUE(Notified(sub));
  EXPECT_EQ(log_.Count({"level=DEBUG", "msg=\"image clip already on disk; skipping save\"",
                        "image_path=" + clip.ImagePath}),
            1u);
  // The image and the text in between; the second copy of the image added no row.
  EXPECT_EQ(Clips().size(), 2u);
}

// One way for an image store to fail: which repository call breaks, the bytes copied, the log
// lines that must appear and how many rows may remain afterwards.
struct ImageFailureCase {
  std::string label;
  std::function<void(FaultyRepository&)> arm;
  std::function<std::string()> image;  // bytes on the clipboard
  // Each inner list describes one log line and its parts must all be on that line. It needs at
  // least two parts, because the failure message of the test prints the second one.
  std::vector<std::vector<std::string>> logs;
  std::size_t rowsLeft;
};

class ImageFailureTest : public ServiceTest,
                         public ::testing::WithParamInterface<ImageFailureCase> {};

TEST_P(ImageFailureTest, RollsBack) {
  const ImageFailureCase& c = GetParam();
  c.arm(*repo_);
  Make();
  Subscription sub = service_->Subscribe();
  cb_->SetImage(c.image());
  Start();
  for (const auto& parts : c.logs) {
    // The parts are looked for in the log rather than waited for through the subscription, since a
    // failed store sends no notification to wait for.
    std::vector<std::string_view> p(parts.begin(), parts.end());
    EXPECT_TRUE(WaitUntil([&] {
      for (const auto& line : log_.Lines()) {
        bool all = true;
        for (auto part : p) all = all && line.find(part) != std::string::npos;
        if (all) return true;
      }
      return false;
    })) << parts[1];
  }
  // Pruning follows every stored event, failed or not.
  EXPECT_TRUE(WaitUntil([&] { return repo_->prunes.load() >= 1; }));
  // Once the tasks have ended no late notification, row or file can appear, so the checks below
  // see the final state and TryReceive need not wait.
  service_->Stop();
  repo_->failDelete = false;
  repo_->failGetByID = false;
  EXPECT_FALSE(sub.TryReceive()) << "a failed store notifies nobody";
  auto clips = Clips();
  EXPECT_EQ(clips.size(), c.rowsLeft);
  // A row that could not be rolled back must have an empty path, so that it never names a file
  // that is not there.
  for (const auto& clip : clips) EXPECT_EQ(clip.ImagePath, "");
  EXPECT_THAT(ImageFiles(), IsEmpty());
}

// The cases break the steps of an image store one at a time. 10485761 bytes is one over the limit
// of 10485760, and the content is no image either, so the size message shows that size is checked
// before decoding. Failures of the save or the path update delete the row again, leaving 0 rows; 1
// row is left where that deletion fails too, or where the row cannot be read back. No case leaves
// an image file behind.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFailureTest,
    ::testing::Values(
        ImageFailureCase{
            "OverTheSizeLimit",
            [](FaultyRepository&) {},
            [] { return std::string(10485761, 'x'); },
            {{"level=WARN", "msg=\"image too large, skipping\"", "limit_bytes=10485760"},
             {"level=ERROR", "msg=\"failed to save image to disk\"", "size=10485761"}},
            0},
        ImageFailureCase{"Undecodable",
                         [](FaultyRepository&) {},
                         [] { return std::string("GIF89a not really"); },
                         {{"level=ERROR", "msg=\"failed to save image to disk\"",
                           "images: could not decode image bytes"}},
                         0},
        ImageFailureCase{
            "SaveAndRollbackFail",
            [](FaultyRepository& r) { r.failDelete = true; },
            [] { return std::string("garbage"); },
            {{"level=ERROR", "msg=\"failed to save image to disk\""},
             {"level=ERROR", "msg=\"failed to roll back orphaned image row\"", "locked"}},
            1},
        ImageFailureCase{"PathUpdateFails",
                         [](FaultyRepository& r) { r.failUpdatePath = true; },
                         [] { return pngBytes(40, 40, Qt::blue); },
                         {{"level=ERROR", "msg=\"failed to update image_path\"", "image_path="}},
                         0},
        ImageFailureCase{
            "ReadBackFails",
            [](FaultyRepository& r) { r.failGetByID = true; },
            [] { return pngBytes(40, 40, Qt::blue); },
            {{"level=ERROR", "msg=\"failed to read back inserted image clip\"", "id="}},
            1},
        ImageFailureCase{"RowInsertFails",
                         [](FaultyRepository& r) { r.failInsert = true; },
                         [] { return pngBytes(40, 40, Qt::blue); },
                         {{"level=ERROR", "msg=\"failed to persist image clip row\"", "hash="}},
                         0}),
    [](const ::testing::TestParamInfo<ImageFailureCase>& info) { return info.param.label; });

TEST_F(ServiceTest, ATextInsertFailureNotifiesNobodyButStillPrunes) {
  // The unmarked insert error is the only failure here. Waiting for the prune afterwards proves
  // that the consumer went on past the failed insert before the test looks for a notification that
  // must not exist.
  repo_->failInsert = true;
  Make();
  Subscription sub = service_->Subscribe();
  cb_->SetText("lost");
  Start();
  EXPECT_TRUE(LogEventually({"level=ERROR", "msg=\"failed to persist text clip\"",
                             "error=\"history: insert: exec: disk I/O error\""}));
  EXPECT_TRUE(WaitUntil([&] { return repo_->prunes.load() >= 1; }));
  EXPECT_FALSE(sub.TryReceive());
}

// What the recording state's listeners heard: every snapshot after a change, and the
// notifications a user would have seen.
struct HeardStates {
  // Guards both lists. Listeners run on the thread that changed the state, which is the consumer
  // task for copies and the test thread for a pause, while the test reads from its own thread.
  std::mutex mu;
  std::vector<RecordingSnapshot> states;
  std::vector<std::string> notifications;

  // The listener keeps a pointer to this object, so the object must not move and must outlive the
  // last change. In the fixture below that holds because TearDown stops the service before the
  // members are destroyed.
  void Listen(RecordingState& state) {
    state.AddListener([this](const RecordingSnapshot& before, const RecordingSnapshot& now) {
      std::lock_guard<std::mutex> g(mu);
      states.push_back(now);
      if (auto text = NotificationFor(before, now)) notifications.push_back(*text);
    });
  }
  // Returns a copy made under the lock, so the caller can inspect it while further changes arrive.
  std::vector<std::string> Notifications() {
    std::lock_guard<std::mutex> g(mu);
    return notifications;
  }
};

// A running service whose recording state is listened to from the start.
class RecordingServiceTest : public ServiceTest {
 protected:
  // The listener and the subscription are attached between Make and Start, so that even the first
  // change of a running service is heard.
  void SetUp() override {
    ServiceTest::SetUp();
    Make();
    heard_.Listen(service_->Recording());
    sub_.emplace(service_->Subscribe());
    Start();
  }
  HeardStates heard_;
  // Optional because a Subscription comes from a service, and none exists while the fixture is
  // being constructed.
  std::optional<Subscription> sub_;
};

// A copy that cannot be stored because of a fault a user can mend turns the fault on once, however
// many copies fail; the next copy stored ends it. Other failures are no fault.
TEST_F(RecordingServiceTest, AStoreFailureShowsItsFaultOnceAndTheNextCopyStoredEndsIt) {
  struct Case {
    std::string label;
    bool image;  // the failure comes from the image file's write (else the row's insert)
    base::Error error;
    std::optional<NotRecording> fault;
  };
  // The cause is recognised from what the error carries, through the wrapping around it: a
  // database mark for a failed row, an errno for a failed file. ENOSPC counts as a full disk, and
  // both EROFS and EACCES as read-only. The unmarked I/O error and EIO map to no fault, although
  // their texts mention the disk as well.
  const Case cases[] = {
      {"row, disk full", false,
       base::Error("history: insert: exec: database or disk is full").Mark(database::ErrDiskFull),
       NotRecording::DiskFull},
      {"row, read-only", false,
       base::Error("history: insert: exec: attempt to write a readonly database")
           .Mark(database::ErrReadOnly),
       NotRecording::ReadOnly},
      {"row, damaged", false,
       base::Error("history: insert: exec: database disk image is malformed")
           .Mark(database::ErrDamaged),
       NotRecording::Damaged},
      {"row, other", false, base::Error("history: insert: exec: disk I/O error"), std::nullopt},
      {"file, no space", true, base::Error::FromErrno(ENOSPC).Wrap("images: write full image"),
       NotRecording::DiskFull},
      {"file, read-only file system", true,
       base::Error::FromErrno(EROFS).Wrap("images: write full image"), NotRecording::ReadOnly},
      {"file, permission denied", true,
       base::Error::FromErrno(EACCES).Wrap("images: write full image"), NotRecording::ReadOnly},
      {"file, other", true, base::Error::FromErrno(EIO).Wrap("images: write full image"),
       std::nullopt},
  };
  HeardStates& heard = heard_;
  Subscription& sub = *sub_;
  int n = 0;
  // All cases run on one service with one log, so the counts are compared with baselines taken at
  // the top of each round. Each round ends with a stored copy, which leaves the state clear for
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t notified = heard.Notifications().size();
    if (c.image) {
      // Neither error field is atomic. They are changed only while no copy is pending, and are
      // read when the next copy is stored.
      images_->saveError = c.error;
    } else {
      repo_->insertError = c.error;
    }
    const std::string_view failed =
        c.image ? "msg=\"failed to save image to disk\"" : "msg=\"failed to persist text clip\"";
    const std::size_t failures = log_.Count({failed});
    // Two copies fail in a row to prove that the fault is announced once. Each has new content,
    // through n, because the monitor would not report the same content twice.
    for (int i = 0; i < 2; ++i) {
      if (c.image) {
        cb_->SetImage(pngBytes(8, 8, QColor(n % 256, 0, 0)));
      } else {
        cb_->SetText("lost " + std::to_string(n));
      }
      ++n;
      // Waiting for each failure before the next copy keeps the second from replacing the first on
      // the clipboard before it has been looked at.
      ASSERT_TRUE(WaitUntil([&] { return log_.Count({failed}) == failures + i + 1; }));
    }
    EXPECT_EQ(service_->Recording().Snapshot().Fault(), c.fault);

    images_->saveError.reset();
    repo_->insertError.reset();
    // New content again, so this is a real store; with the errors cleared it succeeds and ends the
    // fault.
    cb_->SetText("stored " + std::to_string(n++));
    ASSERT_TRUE(Notified(sub));
    EXPECT_TRUE(service_->Recording().Snapshot().Recording());
    const std::vector<std::string> texts = heard.Notifications();
    if (!c.fault) {
      EXPECT_EQ(texts.size(), notified) << "no fault, no notification";
      continue;
    }
    // Exactly two new texts, one for the start of the fault and one for its end. The second failed
    // copy must have added none.
    ASSERT_EQ(texts.size(), notified + 2) << ::testing::PrintToString(texts);
    // Only a full disk and a read-only file get the sentence on how recording comes back. A
    // damaged file gets the reason alone.
    EXPECT_EQ(
        texts[notified],
        "Not recording: " + std::string(ReasonText(*c.fault)) + "." +
            (c.fault == NotRecording::DiskFull   ? " Copies are kept again once space is freed."
             : c.fault == NotRecording::ReadOnly ? " Copies are kept again once it can be written."
                                                 : ""));
    EXPECT_EQ(texts[notified + 1], "Recording resumed: copies are kept again.");
  }
}

// SQLite's own read-only error reaches the state through the repository's wrapping: a
// connection that may not write stops recording, and recording resumes once it may.
TEST_F(RecordingServiceTest, ADatabaseThatCannotBeWrittenStopsRecordingUntilItCanAgain) {
  HeardStates& heard = heard_;
  Subscription& sub = *sub_;
  // With query_only on, SQLite refuses writes on the connection while reads go on working. This
  // yields a genuine SQLite error without touching file permissions, so it also tests the marking
  // that the previous test fakes.
  ASSERT_THAT(db_->Exec(ctx_, "PRAGMA query_only = ON"), IsOk());
  cb_->SetText("cannot be written");
  ASSERT_TRUE(LogEventually({"msg=\"failed to persist text clip\""}));
  EXPECT_EQ(service_->Recording().Snapshot().Fault(), NotRecording::ReadOnly);

  ASSERT_THAT(db_->Exec(ctx_, "PRAGMA query_only = OFF"), IsOk());
  cb_->SetText("written again");
  ASSERT_TRUE(Notified(sub));
  EXPECT_TRUE(service_->Recording().Snapshot().Recording());
  EXPECT_THAT(heard.Notifications(),
              ElementsAre("Not recording: the history file is read-only. Copies are kept again "
                          "once it can be written.",
                          "Recording resumed: copies are kept again."));
}

// An image over the size limit is remembered as skipped, with its size, until a copy is stored;
// neither that nor pausing is a fault that notifies.
TEST_F(RecordingServiceTest, ATooLargeImageIsRememberedUntilTheNextCopyIsStored) {
  HeardStates& heard = heard_;
  Subscription& sub = *sub_;
  // One byte over the limit. The content need not be a real image, since the size is checked
  // before anything is decoded.
  cb_->SetImage(std::string(10485761, 'x'));
  ASSERT_TRUE(LogEventually({"msg=\"failed to save image to disk\""}));
  const RecordingSnapshot skipped = service_->Recording().Snapshot();
  ASSERT_TRUE(skipped.skipped.has_value());
  EXPECT_EQ(*skipped.skipped, (SkippedCopy{SkippedCopy::Kind::Image, 10485761, 10485760}));
  // A skipped copy is kept beside the reasons and is not one of them, so recording still counts as
  // running.
  EXPECT_TRUE(skipped.Recording());

  cb_->SetText("small enough");
  ASSERT_TRUE(Notified(sub));
  EXPECT_FALSE(service_->Recording().Snapshot().skipped.has_value());

  // The snapshot is read directly after each call without a wait, so the pause must take effect
  // before SetPaused returns.
  service_->SetPaused(true);
  EXPECT_EQ(service_->Recording().Snapshot().Shown(), NotRecording::Paused);
  service_->SetPaused(false);
  EXPECT_TRUE(service_->Recording().Snapshot().Recording());
  EXPECT_THAT(heard.Notifications(), IsEmpty());
}

TEST_F(ServiceTest, ReadErrorsAreLoggedByTheConsumer) {
  // Set before Start, so the first read of the clipboard already fails. The monitor passes the
  // error on as an event, and the consumer logs it at debug level.
  cb_->textError = base::Error("clipboard: read text: exit status 1");
  Start();
  EXPECT_TRUE(LogEventually({"level=DEBUG", "msg=\"clipboard event: error\"",
                             "error=\"clipboard: read text: exit status 1\""}));
}

TEST_F(ServiceTest, PruningKeepsMaxHistoryAndSweepsThePrunedImages) {
  ASSERT_THAT(settings_->Set(ctx_, "max_history", "2"), IsOk());
  // Clips are ordered by their second of creation: a clock the test moves on keeps them apart.
  auto seconds = std::make_shared<std::atomic<std::int64_t>>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  // The lambda holds its own share of the counter, so the counter lives as long as the service's
  // clock does. Each new clip is stamped with the value at that moment.
  Make(nullptr, [seconds] { return domain::Time::FromUnix(seconds->load()); });
  Subscription sub = service_->Subscribe();
  cb_->SetImage(pngBytes(20, 20, Qt::green));
  Start();
  ASSERT_TRUE(Notified(sub));
  ASSERT_EQ(ImageFiles().size(), 2u);
  // With a limit of 2, storing "third" makes three rows and the oldest, the image, is pruned. Its
  // full file and its thumbnail are the two files the sweep then reports. Moving the clock by two
  // seconds before each copy makes the image clearly the oldest.
  for (std::string text : {"second", "third"}) {
    *seconds += 2;
    cb_->SetText(text);
    ASSERT_TRUE(Notified(sub));
  }
  EXPECT_TRUE(LogEventually({"level=INFO", "msg=\"orphaned image files removed\"", "count=2"}));
  auto clips = Clips();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].Content, "third");
  EXPECT_EQ(clips[1].Content, "second");
  EXPECT_THAT(ImageFiles(), IsEmpty());
}

TEST_F(ServiceTest, NotificationsCoalesce) {
  Make();
  // Each subscription holds its own pending notification, so taking the first one's must not use
  // up the second one's.
  Subscription first = service_->Subscribe();
  Subscription second = service_->Subscribe();
  cb_->SetText("one");
  Start();
  EXPECT_TRUE(LogEventually({"msg=\"clip persisted\""}));
  cb_->SetText("two");
  // Both stores are awaited through the log, since waiting on a subscription would consume the
  // very notification under test.
  EXPECT_TRUE(LogEventually({"msg=\"clip persisted\""}, 2));
  for (Subscription* s : {&first, &second}) {
    EXPECT_TRUE(s->TryReceive());
    EXPECT_FALSE(s->TryReceive()) << "two stores before looking leave one notification";
  }
}

// A change listener is called on the thread that made the change, without a thread of its own
// between: the consumer task for a stored copy, the caller for an announced change.
TEST_F(ServiceTest, ChangeListenersRunOnTheThreadThatMadeTheChange) {
  Make();
  std::mutex mu;
  std::vector<std::thread::id> callers;
  // The listener may run on the consumer task and on the test thread, so the list of callers has
  // its own lock.
  service_->OnHistoryChanged([&] {
    std::lock_guard<std::mutex> g(mu);
    callers.push_back(std::this_thread::get_id());
  });
  Subscription sub = service_->Subscribe();
  cb_->SetText("one");
  Start();
  ASSERT_TRUE(Notified(sub));
  std::size_t before = 0;
  {
    // The lock is released at the end of this block. AnnounceHistoryChanged runs the listener on
    // this same thread and the listener takes the same mutex, so holding it across that call would
    // deadlock.
    std::lock_guard<std::mutex> g(mu);
    ASSERT_FALSE(callers.empty());
    EXPECT_NE(callers[0], std::this_thread::get_id()) << "a stored copy is told by the consumer";
    before = callers.size();
  }
  service_->AnnounceHistoryChanged();
  std::lock_guard<std::mutex> g(mu);
  // Only calls made after the remembered count are searched. The consumer may add a call of its
  // own at any time, so the test looks for its own thread among them and does not assume the last
  // entry is the one.
  EXPECT_NE(std::find(callers.begin() + static_cast<std::ptrdiff_t>(before), callers.end(),
                      std::this_thread::get_id()),
            callers.end())
      << "an announced change is told at once, on the caller's thread";
}

TEST_F(ServiceTest, ARestoredTextIsRecognisedByContentAndACopyAfterItIsStored) {
  Make();
  Subscription sub = service_->Subscribe();
  cb_->SetText("old");
  Start();
  ASSERT_TRUE(Notified(sub));
  cb_->SetText("new");
  ASSERT_TRUE(Notified(sub));
  auto clips = Clips();
  ASSERT_EQ(clips.size(), 2u);
  // Picked by content: two copies made within the same second have no certain order.
  const domain::Clip old = clips[0].Content == "old" ? clips[0] : clips[1];

  // The number of tool calls so far. Waiting for it to grow by four gives the monitor time to look
  // at the restored text, so that a wrongly repeated store would have shown itself.
  const int reads = cb_->Tools();
  ASSERT_THAT(service_->RestoreClip(ctx_, old), IsOk());
  EXPECT_EQ(cb_->Text(), "old");
  // The restore records the hash of what it wrote as the last one seen. That is how the next look
  // takes the text for known content and not for a new copy.
  EXPECT_EQ(service_->monitor()->LastHash(), hash::String("old"));
  EXPECT_TRUE(LogEventually({"level=DEBUG", "msg=\"restoring text clip\"", "length=3"}));
  // The restore moved "old" to the top and said so, without a new row.
  ASSERT_TRUE(Notified(sub));
  // The looks after the restore find the restored text known: nothing more is stored or notified.
  EXPECT_TRUE(WaitUntil([&] { return cb_->Tools() >= reads + 4; }));
  EXPECT_FALSE(sub.TryReceive());
  EXPECT_EQ(Clips().size(), 2u);
  // A copy made right after the restore is stored.
  cb_->SetText("copied after the restore");
  ASSERT_TRUE(Notified(sub));
  EXPECT_EQ(Clips().size(), 3u);
}

TEST_F(ServiceTest, ARestoredClipMovesToTheTopWithoutANewRow) {
  const std::string png = pngBytes(32, 16, Qt::green);
  Make();
  Subscription sub = service_->Subscribe();
  cb_->SetImage(png);
  Start();
  ASSERT_TRUE(Notified(sub));
  cb_->SetText("text");
  ASSERT_TRUE(Notified(sub));
  cb_->SetText("newest");
  ASSERT_TRUE(Notified(sub));
  // Newest first, index 0 is "newest", 1 is "text" and 2 is the image. The first round moves
  // "text" to the top, but the update below dates the rows by their ids again, so the same indexes
  // hold in the second round.
  for (const std::size_t pick : {std::size_t{1}, std::size_t{2}}) {
    // Copied an hour ago, oldest first, so that a move is not lost in a tie of one second.
    ASSERT_THAT(db_->Exec(ctx_,
                          "UPDATE clips SET created_at = strftime('%Y-%m-%dT%H:%M:%SZ', "
                          "'now', '-3600 seconds', id || ' seconds')"),
                IsOk());
    const std::vector<domain::Clip> before = Clips();
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(before[0].Content, "newest");
    const domain::Clip clip = before[pick];
    SCOPED_TRACE(clip.Type.String());
    ASSERT_THAT(service_->RestoreClip(ctx_, clip), IsOk());
    EXPECT_TRUE(Notified(sub));
    const std::vector<domain::Clip> after = Clips();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].ID, clip.ID);
    EXPECT_EQ(after[0].ImagePath, clip.ImagePath);
    // The move works by giving the row a newer creation time, later than that of the clip which
    // was on top.
    EXPECT_GT(after[0].CreatedAt, before[0].CreatedAt);
  }
}

// Writing a big clip can spend all of the caller's time; the move to the top has its own.
TEST_F(ServiceTest, ARestoreWhoseWriteSpendsTheCallersTimeStillMovesTheClipToTheTop) {
  // A writer as slow as a 20 MB transfer on a loaded machine: done only after the caller's
  // deadline has passed.
  struct SlowWriter : FakeReader {
    using FakeReader::FakeReader;
    base::Status WriteText(std::string_view text) override {
      // Waits until 20 ms past the caller's deadline and only then writes, so the write succeeds
      // when the caller's context has already expired.
      std::this_thread::sleep_until(until + std::chrono::milliseconds(20));
      return FakeReader::WriteText(text);
    }
    base::Clock::time_point until;
  };
  auto writer = std::make_shared<SlowWriter>(cb_);
  Make(writer);
  Subscription sub = service_->Subscribe();
  cb_->SetText("older");
  Start();
  ASSERT_TRUE(Notified(sub));
  cb_->SetText("newer");
  ASSERT_TRUE(Notified(sub));
  ASSERT_THAT(db_->Exec(ctx_,
                        "UPDATE clips SET created_at = strftime('%Y-%m-%dT%H:%M:%SZ', "
                        "'now', '-3600 seconds', id || ' seconds')"),
              IsOk());
  // The update above dated the rows by id, so the first copy is certain to be at index 1.
  const domain::Clip older = Clips()[1];
  ASSERT_EQ(older.Content, "older");

  auto [callerCtx, cancel] = base::Context::WithTimeout(ctx_, std::chrono::milliseconds(200));
  // Handed to the writer before the restore, which is the first call here to reach WriteText.
  writer->until = *callerCtx.Deadline();
  ASSERT_THAT(service_->RestoreClip(callerCtx, older), IsOk());
  cancel();
  EXPECT_TRUE(Notified(sub));
  EXPECT_EQ(Clips()[0].ID, older.ID);
  // The restore returns success, so a failed move would only show up in the log, and that is
  // checked as well.
  EXPECT_EQ(log_.Count({"failed to move restored clip to the top"}), 0u);
}

// A purge of many partitions takes a while and the queue holds only a few copies: copies made
// while it runs are stored between its pieces, not dropped or kept waiting until it ends.
TEST_F(ServiceTest, CopiesMadeDuringAPurgeAreStoredBetweenItsPieces) {
  Make();
  // Small partitions of the full-text index: the purge rewrites one per piece.
  repo_->SetPartitionSize(4);
  Subscription sub = service_->Subscribe();
  cb_->SetText("before the purge");
  Start();
  ASSERT_TRUE(Notified(sub));
  // The rows go in through the repository and not the clipboard, which gives them consecutive ids.
  // The three deleted below lie 8 apart, so no block of four consecutive ids can contain two of
  // them and each lands in a partition of its own.
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 20; ++i) {
    const std::string text = "indexed text " + std::to_string(i);
    auto id = repo_->Insert(ctx_, domain::NewTextClip(text, hash::String(text)));
    ASSERT_THAT(id, IsOk());
    ids.push_back(*id);
  }
  // Deletions in three partitions: three pieces.
  for (int i : {1, 9, 17}) ASSERT_THAT(repo_->Delete(ctx_, ids[i]), IsOk());
  // Written by the hook on the task that purges and read by the test thread, hence atomic.
  std::atomic<bool> copied{false}, storedBetween{false};
  repo_->betweenPurgePieces = [&](const std::function<void()>& between) {
    // The service's own function is still run at every gap, as it would be without the hook. Only
    // the first gap goes on to make a copy; exchange returns true at the later ones.
    between();
    if (copied.exchange(true)) return;
    cb_->SetText("during the purge");
    storedBetween = static_cast<bool>(WaitUntil(
        [&] {
          // The purge is held at this gap while the hook waits, so the copy can only be stored if
          // running the service's function here handles the waiting events. The count comes
          // straight from the table to show that the row really exists before the purge goes on.
          between();
          std::int64_t n = 0;
          (void)db_->QueryRow(ctx_, "SELECT count(*) FROM clips WHERE content = 'during the purge'",
                              {}, [&](const database::Row& row) {
                                n = row.Int64(0);
                                return base::Ok();
                              });
          return n == 1;
        },
        std::chrono::seconds(10)));
  };
  service_->ForgetDeleted();
  // ForgetDeleted only asks for the purge. The message marks its end, after which the two flags
  // have their final values.
  ASSERT_TRUE(LogEventually({"msg=\"deleted clips purged\""}));
  EXPECT_TRUE(copied);
  EXPECT_TRUE(storedBetween);
}

TEST_F(ServiceTest, RestoringAnImageWritesItsFile) {
  const std::string png = pngBytes(64, 32, Qt::yellow);
  Make();
  Subscription sub = service_->Subscribe();
  cb_->SetImage(png);
  Start();
  ASSERT_TRUE(Notified(sub));
  domain::Clip clip = Clips().at(0);
  // The storage writes its own encoding of the picture, which need not match the copied bytes. The
  // restore has to be compared with this file and not with png.
  auto onDisk = images_->Load(clip.ImagePath);
  ASSERT_THAT(onDisk, IsOk());

  cb_->SetText("something else");
  ASSERT_TRUE(Notified(sub));
  ASSERT_THAT(service_->RestoreClip(ctx_, clip), IsOk());
  EXPECT_EQ(cb_->Image(), *onDisk);
  // The stored PNG differs from the bytes first copied; it is not taken for a new image.
  EXPECT_EQ(service_->monitor()->LastHash(), hash::Bytes(*onDisk));
  // The fake's counter is read under its mutex because the monitor task raises it. Two further
  // probes after the restore give the monitor the chance to mistake the restored image for a new
  // one.
  const int probes = [&] {
    std::lock_guard<std::mutex> g(cb_->mu);
    return cb_->probes;
  }();
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(cb_->mu);
    return cb_->probes >= probes + 2;
  }));
  EXPECT_EQ(Clips().size(), 2u);
  // One detection, from the first copy. A second would mean the restored bytes had been taken for
  // a new image, which would also have added a third row.
  EXPECT_EQ(log_.Count({"msg=\"new image detected\""}), 1u);

  // With its file gone the restore fails and nothing is marked as reported.
  log_.Clear();
  ASSERT_THAT(images_->Delete(clip.ImagePath), IsOk());
  const std::string before = service_->monitor()->LastHash();
  auto restored = service_->RestoreClip(ctx_, clip);
  ASSERT_FALSE(restored.has_value());
  const std::string quoted = "\"" + clip.ImagePath + "\"";
  // Every layer adds its own part to the front: the service names the path, the storage says which
  // operation failed, and the system's reason comes last.
  EXPECT_EQ(restored.error().Message(), "clipboard: load image " + quoted + ": images: load " +
                                            quoted + ": open " + clip.ImagePath +
                                            ": no such file or directory");
  // The hash is marked only for content that reached the clipboard. Marking it after a failed load
  // would make a later genuine copy of that content look already known.
  EXPECT_EQ(service_->monitor()->LastHash(), before);
  EXPECT_EQ(
      log_.Count({"level=WARN", "msg=\"restore failed\"", "hash=" + clip.Hash, "images: load"}),
      1u);
}

TEST_F(ServiceTest, AFailedWriteLeavesItsContentUnmarked) {
  Make();
  Subscription sub = service_->Subscribe();
  cb_->SetText("on the clipboard");
  Start();
  ASSERT_TRUE(Notified(sub));
  // From here on the fake refuses writes, while reads and the user's own copies still work.
  cb_->writeError = base::Error("exit status 1");
  domain::Clip text = domain::NewTextClip("not written", hash::String("not written"));
  EXPECT_FALSE(service_->RestoreClip(ctx_, text).has_value());
  // The last hash still belongs to what is really on the clipboard, which is why the same text,
  // copied below by the user, counts as new and is stored.
  EXPECT_EQ(service_->monitor()->LastHash(), hash::String("on the clipboard"));
  EXPECT_EQ(
      log_.Count({"level=WARN", "msg=\"restore failed\"", "hash=" + text.Hash, "exit status 1"}),
      1u);
  // The user then copies that very text: it is stored.
  cb_->SetText("not written");
  ASSERT_TRUE(Notified(sub));
}

TEST_F(ServiceTest, RestoreRefusals) {
  // No copy is made, so the write counters can only be raised by the restores themselves.
  Start();
  domain::Clip video;
  video.Type = domain::ClipType("video");
  EXPECT_THAT(service_->RestoreClip(ctx_, video),
              ErrorMessage("clipboard: restore: unknown clip type \"video\""));
  domain::Clip emptyText;
  emptyText.Type = domain::ClipType::Text();
  EXPECT_THAT(service_->RestoreClip(ctx_, emptyText),
              ErrorMessage("clipboard: restore: text clip has empty content"));
  domain::Clip noPath;
  noPath.Type = domain::ClipType::Image();
  EXPECT_THAT(service_->RestoreClip(ctx_, noPath),
              ErrorMessage("clipboard: restore: image clip has empty image_path"));
  // Each of the three clips is refused before the clipboard is touched, so what the user has there
  // is kept.
  EXPECT_EQ(cb_->textWrites + cb_->imageWrites, 0);

  // A failed write says what failed once: the reader's error comes back as it is.
  cb_->writeError = base::Error("clipboard: write text: xclip: exit status 1");
  domain::Clip text = domain::NewTextClip("x", hash::String("x"));
  EXPECT_THAT(service_->RestoreClip(ctx_, text),
              ErrorMessage("clipboard: write text: xclip: exit status 1"));
}

TEST_F(ServiceTest, FailedImageWriteSaysSoOnce) {
  Start();
  domain::Clip clip;
  clip.Type = domain::ClipType::Image();
  // Saved directly, without a row in the database. The load therefore succeeds and the write is
  // the step that fails.
  auto path = images_->Save(7, pngBytes(4, 4, Qt::blue));
  ASSERT_THAT(path, IsOk());
  clip.ImagePath = *path;
  cb_->writeError = base::Error("clipboard: write image: start xclip: no such file or directory");
  // The reader's message already names the operation, so the service passes it on without a prefix
  // that would say it twice.
  EXPECT_THAT(service_->RestoreClip(ctx_, clip),
              ErrorMessage("clipboard: write image: start xclip: no such file or directory"));
}

TEST_F(ServiceTest, AutoPasteOnlyForExactlyTrue) {
  Make();
  // The comparison is exact: another case or a leading space means off. A setting that cannot be
  // read also means off, so an error never leads to a paste.
  const std::vector<std::pair<base::Result<std::string>, bool>> cases = {
      {std::string("true"), true},   {std::string("TRUE"), false},
      {std::string(" true"), false}, {std::string("false"), false},
      {std::string(""), false},      {base::Error("settings: get \"auto_paste\": locked"), false},
  };
  for (const auto& [value, want] : cases) {
    settings_->autoPaste = value;
    EXPECT_EQ(service_->IsAutoPasteEnabled(ctx_), want)
        << (value ? *value : value.error().Message());
  }
  // Without the override the value comes from the real settings, first the default and then the
  // stored one.
  settings_->autoPaste.reset();
  EXPECT_FALSE(service_->IsAutoPasteEnabled(ctx_)) << "the default is off";
  ASSERT_THAT(settings_->Set(ctx_, "auto_paste", "true"), IsOk());
  EXPECT_TRUE(service_->IsAutoPasteEnabled(ctx_));
}

TEST_F(ServiceTest, SweepRemovesFilesOfClipsThatAreGoneAndNothingElse) {
  // The content is no image, which does not matter, as the sweep decides by file name, row and,
  // for temporaries, age.
  auto write = [&](const std::string& name) {
    std::ofstream(base::JoinPath({images_->ImagesDir(), name})) << "x";
  };
  // A temporary left by a crash an hour ago (a younger one may be another instance's write).
  auto writeOld = [&](const std::string& name) {
    // The file is created first and its time then set back by an hour, which makes it old enough
    // to count as left over.
    write(name);
    const std::string path = base::JoinPath({images_->ImagesDir(), name});
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
  };
  // Orphans from before this start: removed by the sweep at Start.
  write("7.png");
  write("7_thumb.png");
  writeOld(".img-crashed.tmp");
  write(".img-writing.tmp");
  // The name does not fit the pattern of an image file, so it must survive both sweeps. The young
  // temporary above survives them as well.
  write("notes.txt");
  Make();
  Subscription sub = service_->Subscribe();
  cb_->SetImage(pngBytes(10, 10, Qt::black));
  Start();
  ASSERT_TRUE(Notified(sub));
  const std::int64_t id = Clips().at(0).ID;
  const std::string full = std::to_string(id) + ".png";
  const std::string thumb = std::to_string(id) + "_thumb.png";
  // The files of id 7 had no row and the old temporary had aged out, so all three are gone. The
  // new clip's two files stay because its row exists.
  EXPECT_THAT(ImageFiles(), UnorderedElementsAre(full, thumb, "notes.txt", ".img-writing.tmp"));

  // The popup deletes the row and asks for a sweep: the files go, on the consumer task.
  write("12_thumb.png");
  writeOld(".img-other.tmp");
  ASSERT_THAT(repo_->Delete(ctx_, id), IsOk());
  // Cleared so that the wait below cannot be met by the message of the sweep at the start.
  log_.Clear();
  service_->SweepImages();
  // The four are the deleted clip's file and thumbnail, the thumbnail of id 12, which has no row,
  // and the old temporary.
  EXPECT_TRUE(LogEventually({"level=INFO", "msg=\"orphaned image files removed\"", "count=4"}));
  EXPECT_THAT(ImageFiles(), UnorderedElementsAre("notes.txt", ".img-writing.tmp"));
}

TEST_F(ServiceTest, SweepRemovesNothingWhenTheRowsCannotBeChecked) {
  std::ofstream(base::JoinPath({images_->ImagesDir(), "3.png"})) << "x";
  // When the rows cannot be looked up, no file can be shown to be an orphan. Keeping it costs some
  // space, while deleting it could lose the image of a live clip.
  repo_->failExistingIDs = true;
  Start();
  EXPECT_TRUE(LogEventually({"level=WARN", "msg=\"image sweep failed\"", "locked"}));
  service_->SweepImages();
  // Two failures are expected, one from the sweep at the start and one from the request above. A
  // failed sweep must not prevent later ones.
  EXPECT_TRUE(LogEventually({"msg=\"image sweep failed\""}, 2));
  EXPECT_THAT(ImageFiles(), ElementsAre("3.png"));
}

TEST_F(ServiceTest, StartAndStopRunOnce) {
  Make();
  service_->Start(ctx_);
  service_->Start(ctx_);
  // The monitor must be seen running before the stop, so that its started and stopped messages can
  // both be counted.
  EXPECT_TRUE(LogEventually({"msg=\"clipboard monitor started\""}));
  // Two threads stop the service at the same moment. Both calls have to return, while the work of
  // stopping is done once, as the message counts and the reader's stop count show.
  std::thread other([&] { service_->Stop(); });
  service_->Stop();
  other.join();
  EXPECT_EQ(log_.Count({"msg=\"clipboard service starting\""}), 1u);
  EXPECT_EQ(log_.Count({"msg=\"clipboard monitor started\""}), 1u);
  EXPECT_EQ(log_.Count({"msg=\"clipboard monitor stopped\""}), 1u);
  EXPECT_EQ(log_.Count({"level=INFO", "msg=\"clipboard service stopped\""}), 1u);
  EXPECT_EQ(cb_->stops, 1);
  service_->Start(ctx_);  // no restart
  EXPECT_EQ(log_.Count({"msg=\"clipboard service starting\""}), 1u);
}

TEST_F(ServiceTest, StopWithoutStartStopsTheReader) {
  Make();
  // The reader is handed to the service when it is made, so Stop has to release it even if no task
  // was ever started.
  service_->Stop();
  EXPECT_EQ(cb_->stops, 1);
  EXPECT_EQ(log_.Count({"msg=\"clipboard service stopped\""}), 1u);
}

TEST_F(ServiceTest, CancellingTheStartContextEndsTheTasks) {
  auto [ctx, cancel] = base::Context::WithCancel(ctx_);
  Make();
  service_->Start(ctx);
  EXPECT_TRUE(LogEventually({"msg=\"clipboard monitor started\""}));
  // Cancelling the context given to Start ends the monitor by itself. Stop is still called
  // afterwards, and it completes and logs as usual although the task has already finished.
  cancel();
  EXPECT_TRUE(LogEventually({"msg=\"clipboard monitor stopped\""}));
  service_->Stop();
  EXPECT_EQ(log_.Count({"msg=\"clipboard service stopped\""}), 1u);
}

TEST(NewServiceDeathTest, RefusesMissingCollaboratorsInOrder) {
  // In this style each death test runs the test program again in a fresh process and does not
  // continue from a plain fork, which matters when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  LogLines log;
  auto db = database::Database::Open(dir.File("v.db"), log.Logger());
  ASSERT_THAT(db, IsOk());
  history::Repository repo(**db, log.Logger());
  settings::Service settings(**db, log.Logger());
  auto storage = images::Storage::newStorage(dir.File("images"), log.Logger());
  ASSERT_THAT(storage, IsOk());
  auto reader = std::make_shared<FakeReader>(std::make_shared<FakeClipboard>());
  // Each call supplies one more collaborator than the last, and the message names the first one
  // missing. The reader is checked last: it is present in these calls, and null only in the final
  // one, where all the others are given.
  EXPECT_DEATH(NewService(reader, nullptr, nullptr, nullptr, nullptr),
               "clipboard: service requires a non-nil repository");
  EXPECT_DEATH(NewService(reader, &repo, nullptr, nullptr, nullptr),
               "clipboard: service requires a non-nil images storage");
  EXPECT_DEATH(NewService(reader, &repo, storage->get(), nullptr, nullptr),
               "clipboard: service requires a non-nil settings service");
  EXPECT_DEATH(NewService(reader, &repo, storage->get(), &settings, nullptr),
               "clipboard: service requires a non-nil logger");
  EXPECT_DEATH(NewService(nullptr, &repo, storage->get(), &settings, log.Logger()),
               "clipboard: service requires a non-nil reader");
}

// ---------------------------------------------------------------------------------------------
// The real tools: xclip owners while restores are hammered from several threads.

TEST_F(ServiceTest, HammeredImageRestoresKeepOneOwnerAndNoneAfterStop) {
  XvfbServer x;
  if (!x.Ok()) VX_SKIP_WITHOUT_DISPLAY(x.Problem());
  // The variables are set before the reader and the service exist, so that both find the private X
  // server. The empty Wayland name keeps them off a Wayland session of the machine running the
  // test.
  ScopedEnv display("DISPLAY", x.Display());
  ScopedEnv wayland("WAYLAND_DISPLAY", "");

  // Two stored images and one text, written through the real tools.
  auto reader = NewCommandReader(tools::ChooseTextTools({"", base::Getenv("PATH")}));
  ServiceOptions options;  // the real probe, image read and change-event gate
  service_ =
      NewService(reader, repo_.get(), images_.get(), settings_.get(), log_.Logger(), options);
  Subscription sub = service_->Subscribe();
  service_->Start(ctx_);
  std::vector<domain::Clip> clips;
  // Written through the reader and not through the service, so nothing marks the content as known
  // and the monitor records it like any other copy.
  ASSERT_THAT(reader->WriteText("plain text"), IsOk());
  ASSERT_TRUE(Notified(sub));
  for (QColor color : {QColor(Qt::red), QColor(Qt::blue)}) {
    ASSERT_THAT(reader->WriteImage(pngBytes(32, 32, color)), IsOk());
    ASSERT_TRUE(Notified(sub));
  }
  clips = Clips();
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(
      std::count_if(clips.begin(), clips.end(),
                    [](const domain::Clip& c) { return c.Type == domain::ClipType::Image(); }),
      2);

  std::atomic<bool> done{false};
  std::atomic<std::size_t> mostOwners{0};
  // Samples the number of xclip children started with -loops about once a millisecond and keeps
  // the highest. Only this thread writes the maximum, so comparing and storing in two steps loses
  // nothing.
  std::thread watcher([&] {
    while (!done) {
      std::size_t n = ChildrenNamed("xclip", "-loops").size();
      if (n > mostOwners) mostOwners = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> pasters;
  std::atomic<int> failures{0};
  // Four threads make ten restores each. The offset t makes them start at different clips: thread
  // 0 goes through 0, 1, 2, 0 and thread 1 through 1, 2, 0, 1, so texts and images compete for the
  // clipboard.
  for (int t = 0; t < 4; ++t) {
    pasters.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (!service_->RestoreClip(ctx_, clips[(t + i) % clips.size()])) ++failures;
      }
    });
  }
  // The pasters finish first and only then is the watcher told to end, so it samples for the whole
  // time that restores run.
  for (auto& p : pasters) p.join();
  done = true;
  watcher.join();
  EXPECT_EQ(failures.load(), 0);
  // The watcher samples, so it may miss a short-lived owner, but it must never see two.
  EXPECT_LE(mostOwners.load(), 1u) << "one image owner at a time";

  service_->Stop();
  // An xclip that owns the clipboard stays alive to serve it, so Stop has to end the last one as
  // well.
  EXPECT_THAT(ChildrenNamed("xclip"), IsEmpty());
  // This many restores must not fill the event queue, since a full queue would mean dropped
  // events.
  EXPECT_EQ(log_.Count({"level=WARN", "channel full"}), 0u);
}

// ---------------------------------------------------------------------------------------------
// The real change events: the service on a private X server, started and listening for changes
// before each test, writing the clipboard in-process (true) or with the real tools (false).

class ChangeEventsTest : public ServiceTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A failed assertion in the base SetUp returns only from that function, so it has to be
    // checked here before its members are used.
    if (HasFatalFailure()) return;
    if (!x_.Ok()) VX_SKIP_WITHOUT_DISPLAY(x_.Problem());
    display_.emplace("DISPLAY", x_.Display());
    wayland_.emplace("WAYLAND_DISPLAY", "");
    // The default reader writes the clipboard from inside the process; the other is built from
    // command-line tools found on the PATH.
    reader_ = GetParam() ? NewCommandReader()
                         : NewCommandReader(tools::ChooseTextTools({"", base::Getenv("PATH")}));
    service_ = NewService(reader_, repo_.get(), images_.get(), settings_.get(), log_.Logger());
    sub_.emplace(service_->Subscribe());
    service_->Start(ctx_);
    // Waits until the monitor is listening, so that the copies made by the tests arrive as change
    // events.
    ASSERT_TRUE(LogEventually({"msg=\"clipboard change events enabled\""}));
  }

  // Declared before the environment settings and the reader, so the server is destroyed after
  // them. TearDown has stopped the service by then, though the service object itself belongs to
  // the base and goes last.
  XvfbServer x_;
  std::optional<ScopedEnv> display_;
  std::optional<ScopedEnv> wayland_;
  std::shared_ptr<Reader> reader_;
  std::optional<Subscription> sub_;
};

// A user's copy right after a restore.
TEST_P(ChangeEventsTest, AUsersCopyFiveMillisecondsAfterARestoreIsStored) {
  // Under X the program that owns the clipboard has to stay alive to hand out its content. Keeping
  // every owner in this list until the end makes sure none disappears before its text has been
  // read.
  std::vector<std::unique_ptr<OwnerProcess>> owners;
  for (const char* t : {"stored first", "stored second"}) {
    owners.push_back(
        std::make_unique<OwnerProcess>(VX_TEST_OWNER, std::vector<std::string>{"text", t}));
    ASSERT_TRUE(owners.back()->Ready());
    ASSERT_TRUE(Notified(*sub_)) << t;
  }
  auto clips = Clips();
  ASSERT_EQ(clips.size(), 2u);
  const domain::Clip first = clips[0].Content == "stored first" ? clips[0] : clips[1];

  // The test's own view of the clipboard, to copy 5 ms after the restore's owner took over
  // (xclip takes the clipboard in a child, a moment after the command returns).
  auto watch = x11::Selection::Open();
  ASSERT_THAT(watch, IsOk());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    (void)(*watch)->Wait(ctx_, base::Clock::now());  // forget earlier changes
    ASSERT_THAT(service_->RestoreClip(ctx_, first), IsOk());
    // Waiting for the change itself, and not just for RestoreClip to return, starts the 5 ms at
    // the moment the restored clip really took the clipboard.
    ASSERT_EQ((*watch)->Wait(ctx_, base::Clock::now() + std::chrono::seconds(5)),
              x11::Selection::Wake::Changed);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string copy = "the user's copy " + std::to_string(round);
    owners.push_back(
        std::make_unique<OwnerProcess>(VX_TEST_OWNER, std::vector<std::string>{"text", copy}));
    ASSERT_TRUE(owners.back()->Ready());
    // Looks for the text itself, because the restore sends a notification too and one wake-up
    // would not tell the two apart.
    EXPECT_TRUE(WaitUntil([&] {
      auto now = Clips();
      return std::any_of(now.begin(), now.end(),
                         [&](const domain::Clip& c) { return c.Content == copy; });
    })) << "the copy after the restore was not stored";
  }
  // Two first copies and one per round for three rounds. A sixth row would mean that a restore had
  // been recorded as a copy.
  EXPECT_EQ(Clips().size(), 5u);
  service_->Stop();
}

TEST_P(ChangeEventsTest, ABigTextSentInChunksIsStoredWhole) {
  // Big enough for the store's checkpoint after a big write, in 256 KiB chunks.
  const std::string text = BigText(6'000'000);
  // Only the length is passed to the owner, which has to produce the same text for the comparison
  // below. 6,000,000 bytes in chunks of 262,144 take 23 transfers, the last one partly filled.
  OwnerProcess owner(VX_TEST_OWNER, {"big-text", std::to_string(text.size())});
  ASSERT_TRUE(owner.Ready());
  ASSERT_TRUE(Notified(*sub_));
  auto clips = Clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].Content.size(), text.size());
  // Compared as a plain condition, since an equality assertion would print both six-megabyte texts
  // when it fails.
  EXPECT_TRUE(clips[0].Content == text) << "the stored text differs from the one sent";
  EXPECT_EQ(clips[0].Hash, hash::String(text));
  service_->Stop();
}

// A restore puts the clip where other programs read it and moves it to the top, and is not
// recorded a second time; the content it replaced, copied again elsewhere, is a new copy.
TEST_P(ChangeEventsTest, ARestoreIsReadByOthersAndTheReplacedContentCopiedAgainIsStored) {
  std::vector<std::unique_ptr<OwnerProcess>> owners;
  for (const char* t : {"alpha", "beta"}) {
    owners.push_back(
        std::make_unique<OwnerProcess>(VX_TEST_OWNER, std::vector<std::string>{"text", t}));
    ASSERT_TRUE(owners.back()->Ready());
    ASSERT_TRUE(Notified(*sub_)) << t;
  }
  auto clips = Clips();
  ASSERT_EQ(clips.size(), 2u);
  const domain::Clip alpha = clips[0].Content == "alpha" ? clips[0] : clips[1];

  ASSERT_THAT(service_->RestoreClip(ctx_, alpha), IsOk());
  // A separate xclip process reads the clipboard, which proves that the text is offered to other
  // programs and not just remembered by the service.
  auto read = base::Run("xclip", {"-selection", "clipboard", "-o"});
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(read->out, "alpha");
  // Only the in-process writer can recognise the clipboard's owner as itself and skip the read.
  // With the tools, an xclip child holds the content and is expected to be there.
  if (GetParam()) {
    EXPECT_THAT(ChildrenNamed("xclip"), IsEmpty()) << "a restore in-process starts no process";
    EXPECT_TRUE(LogEventually({"msg=\"clipboard holds our own write; not read\""}));
  }
  EXPECT_TRUE(WaitUntil([&] { return !Clips().empty() && Clips()[0].Content == "alpha"; }))
      << "the restored clip did not move to the top";

  // "beta" was the last copy recorded before the restore. It counts as new only if the restore
  // replaced it as the content last seen; otherwise this copy would look like no change at all.
  owners.push_back(
      std::make_unique<OwnerProcess>(VX_TEST_OWNER, std::vector<std::string>{"text", "beta"}));
  ASSERT_TRUE(owners.back()->Ready());
  EXPECT_TRUE(WaitUntil([&] { return !Clips().empty() && Clips()[0].Content == "beta"; }))
      << "beta copied again after the restore was not taken as a copy";
  // "beta" was known already, so its row moved to the top and no third one was added.
  EXPECT_EQ(Clips().size(), 2u);
  service_->Stop();
}

INSTANTIATE_TEST_SUITE_P(Writers, ChangeEventsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Gives the two runs readable names in place of the bare index.
                           return info.param ? "InProcess" : "Tools";
                         });

}  // namespace
}  // namespace vellumix::clipboard
