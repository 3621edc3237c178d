// The actions service on a real database file: what each action leaves in the rows and the image
// files, and what it tells the clipboard side.

#include "actions/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "unit/history_test_support.h"

namespace vellumix::actions {
namespace {

using ::testing::ElementsAre;
using vellumix::testing::IsOk;

// Records what the service asked of it, in order.
class recordingSide : public ClipboardSide {
 public:
  // Holds a reference, because the service owns this object while the test reads the log from the
  // fixture.
  explicit recordingSide(std::vector<std::string>& calls) : calls_(calls) {}
  base::Status Restore(const base::Context&, const domain::Clip& clip) override {
    calls_.push_back("restore " + std::to_string(clip.ID));
    return base::Ok();
  }
  void ForgetDeleted() override { calls_.push_back("forget"); }
  void SweepImages() override { calls_.push_back("sweep"); }
  void AnnounceHistoryChanged() override { calls_.push_back("announce"); }

 private:
  std::vector<std::string>& calls_;
};

// Tests fill the rows through the base fixture's repository, not through the service, so the setup
// leaves no entries in calls_.
class ActionsTest : public history::HistoryTest {
 protected:
  // The service with a clipboard side (a running instance) or without (the command line alone).
  Service& withSide() {
    // Replacing svc_ destroys the service made before, so a reference returned by an earlier call
    // must not be used afterwards.
    svc_ =
        std::make_unique<Service>(*repo_, std::make_unique<recordingSide>(calls_), logs_.Logger());
    return *svc_;
  }
  Service& alone() {
    // The null side stands for no running instance: Delete and Clear still work, while Copy fails.
    svc_ = std::make_unique<Service>(*repo_, nullptr, logs_.Logger());
    return *svc_;
  }

  // An image clip whose two files exist; returns its id.
  std::int64_t imageWithFiles(const std::string& bytes, std::int64_t at) {
    // The file names contain the id, which exists only after the insert, so the path is stored in
    // a second step. Only the full image's path is stored; the thumbnail is found by its name
    // here.
    const std::int64_t id = insert(history::imageClip(bytes, at));
    const std::string full = dir_.File(std::to_string(id) + ".png");
    std::ofstream(full) << "png";
    std::ofstream(dir_.File(std::to_string(id) + "_thumb.png")) << "thumb";
    EXPECT_THAT(repo_->UpdateImagePath(ctx_, id, full), IsOk());
    return id;
  }
  bool filesOf(std::int64_t id) {
    // True while either file is left, so a false result proves that both are gone.
    return base::Exists(dir_.File(std::to_string(id) + ".png")) ||
           base::Exists(dir_.File(std::to_string(id) + "_thumb.png"));
  }
  // A failed query gives -1, which no expected count can match.
  std::int64_t count() { return repo_->Count(ctx_).value_or(-1); }

  // Declared before svc_ and so destroyed after it: the recording side inside the service refers
  // to this vector.
  std::vector<std::string> calls_;
  std::unique_ptr<Service> svc_;
};

TEST_F(ActionsTest, DeleteRemovesTheRowAndBothImageFilesThenTellsTheClipboardSide) {
  const std::int64_t text = insert(history::textClip("words", history::kBase));
  const std::int64_t image = imageWithFiles("pixels", history::kBase + 1);
  Service& svc = withSide();

  ASSERT_THAT(svc.Delete(ctx_, image), IsOk());
  EXPECT_FALSE(filesOf(image));
  EXPECT_THAT(svc.Delete(ctx_, text), IsOk());
  EXPECT_EQ(count(), 0);
  // Two deletes, each announcing the change first and then telling the side to forget.
  EXPECT_THAT(calls_, ElementsAre("announce", "forget", "announce", "forget"));

  // The row went in the delete above, so the same id now counts as unknown.
  base::Status again = svc.Delete(ctx_, text);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrNoSuchClip));
  EXPECT_EQ(again.error().Message(), "no clip with id " + std::to_string(text));
  EXPECT_EQ(calls_.size(), 4u) << "a failed delete changes nothing and says nothing";
}

TEST_F(ActionsTest, WithoutAnInstanceDeleteAndClearStillRemoveFilesAndRows) {
  const std::int64_t image = imageWithFiles("pixels", history::kBase);
  const std::int64_t pinned = insert(history::textClip("keep", history::kBase + 1));
  insert(history::textClip("drop", history::kBase + 2));
  Service& svc = alone();
  ASSERT_THAT(svc.SetPinned(ctx_, pinned, true), IsOk());

  ASSERT_THAT(svc.Delete(ctx_, image), IsOk());
  EXPECT_FALSE(filesOf(image));
  auto cleared = svc.Clear(ctx_);
  ASSERT_THAT(cleared, IsOk());
  // Of three rows the image was deleted above and one is pinned, which leaves "drop" as the only
  // one to clear.
  EXPECT_EQ(*cleared, 1);
  auto left = repo_->Recent(ctx_, -1);
  ASSERT_THAT(left, IsOk());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].ID, pinned);

  // The clip still exists, so the error can only come from the absent clipboard side.
  base::Status copy = svc.Copy(ctx_, pinned);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().Message(), "copy: vellumix is not running");
}

TEST_F(ActionsTest, ClearKeepsPinnedClipsSweepsImagesAndAnnounces) {
  const std::int64_t keep = insert(history::textClip("keep", history::kBase));
  insert(history::textClip("a", history::kBase + 1));
  insert(history::textClip("b", history::kBase + 2));
  Service& svc = withSide();
  ASSERT_THAT(svc.SetPinned(ctx_, keep, true), IsOk());
  // Pinning announces too; emptying the log leaves only what Clear causes.
  calls_.clear();

  auto cleared = svc.Clear(ctx_);
  ASSERT_THAT(cleared, IsOk());
  EXPECT_EQ(*cleared, 2);
  EXPECT_EQ(count(), 1);
  // One round of calls for the whole clear, not one per removed row: two rows went.
  EXPECT_THAT(calls_, ElementsAre("sweep", "announce", "forget"));
}

TEST_F(ActionsTest, PinAndToggleChangeTheRowAndAnnounceMissingClipsAreNamed) {
  const std::int64_t id = insert(history::textClip("x", history::kBase));
  Service& svc = withSide();

  ASSERT_THAT(svc.SetPinned(ctx_, id, true), IsOk());
  EXPECT_EQ(repo_->CountPinned(ctx_).value_or(-1), 1);
  auto toggled = svc.TogglePinned(ctx_, id);
  ASSERT_THAT(toggled, IsOk());
  // The toggle returns the new state: the clip was pinned just before, so it is now false.
  EXPECT_FALSE(*toggled);
  EXPECT_EQ(repo_->CountPinned(ctx_).value_or(-1), 0);
  // One announcement per change and no "forget", as no row was removed.
  EXPECT_THAT(calls_, ElementsAre("announce", "announce"));

  // Only one row was inserted, so this id belongs to none.
  const std::int64_t missing = id + 100;
  base::Status pin = svc.SetPinned(ctx_, missing, true);
  auto toggle = svc.TogglePinned(ctx_, missing);
  base::Status copy = svc.Copy(ctx_, missing);
  for (const base::Error& error : {pin.error(), toggle.error(), copy.error()}) {
    EXPECT_TRUE(error.Is(ErrNoSuchClip)) << error.Message();
    EXPECT_EQ(error.Message(), "no clip with id " + std::to_string(missing));
  }
  // Still the two entries from before: the three failed calls neither announced nor restored.
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(ActionsTest, CopyRestoresTheStoredClipThroughTheClipboardSide) {
  const std::int64_t id = insert(history::textClip("again", history::kBase));
  ASSERT_THAT(withSide().Copy(ctx_, id), IsOk());
  // The side receives the clip loaded by its id, and a copy by itself announces nothing.
  EXPECT_THAT(calls_, ElementsAre("restore " + std::to_string(id)));
}

}  // namespace
}  // namespace vellumix::actions
