// Whole-history search: typing filters the loaded rows at once, then the full-text index finds
// the matches among the whole history, listed after the loaded ones.
#include <future>
#include <unordered_set>

#include "gui/ui_popup_fixture.h"

namespace vellumix::ui::testing {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;

// Clip n of `total` reads "clip n about wordn"; clip `total` is the newest.
class PopupSearchTest : public PopupFixture {
 protected:
  void addNumbered(int total) {
    for (int n = 1; n <= total; ++n) {
      addText("clip " + std::to_string(n) + " about word" + std::to_string(n), seconds(total - n));
    }
  }
  // Types the query (after the slash) and waits until the whole-history search for it is listed.
  bool search(const QString& query) {
    QSignalSpy applied(popup_.get(), &PopupWindow::SearchApplied);
    type("/" + query);
    return waitFor([&] { return applied.count() > 0; });
  }
};

TEST_F(PopupSearchTest, FindsClipsBeyondTheLoadedOnes) {
  constexpr int kTotal = 5000;
  addNumbered(kTotal);
  showAndLoad();
  ASSERT_EQ(previews().size(), 200u);
  // The loaded rows are clips 4801 to 5000.
  const auto first = previews();
  const std::unordered_set<std::string> loaded(first.begin(), first.end());

  struct Case {
    QString query;
    std::size_t loadedMatches;  // how many of the loaded rows hold the query
    std::size_t rows;           // the whole list
  };
  for (const Case& c : {
           Case{"word4000", 0, 1},    // a word of clip 4,000 only
           Case{"word49", 100, 111},  // 4900-4999 loaded; 49, 490-499 from the whole history
           Case{"word4", 199, 200},   // 4801-4999 loaded, then one more: the list stops at 200
           Case{"about", 200, 200},   // every loaded row; nothing more fits
       }) {
    SCOPED_TRACE(c.query.toStdString());
    ASSERT_TRUE(search(c.query));
    const auto rows = previews();
    ASSERT_EQ(rows.size(), c.rows);
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_TRUE(seen.insert(rows[i]).second) << "twice: " << rows[i];
      // The loaded matches come first, in their order; the rest were not loaded.
      EXPECT_EQ(loaded.contains(rows[i]), i < c.loadedMatches) << rows[i];
      EXPECT_NE(rows[i].find(c.query.toStdString()), std::string::npos) << rows[i];
    }
    if (c.query == "word4000") {
      EXPECT_THAT(rows, ElementsAre("clip 4000 about word4000"));
      EXPECT_EQ(status(), "");
    }
    // The count speaks of the loaded rows.
    EXPECT_EQ(count(), "200 clips · 0 pinned");
    for (int i = 0; i < c.query.size(); ++i) key(Qt::Key_Backspace);
    key(Qt::Key_Escape, "\x1b");
  }
}

// A row chosen from the whole history is pasted like any other.
TEST_F(PopupSearchTest, EnterPastesAClipFoundInTheWholeHistory) {
  addNumbered(300);
  showAndLoad();
  ASSERT_TRUE(search("word7"));
  // None of the loaded clips 101-300 holds "word7"; 7 and 70-79 come from the whole history.
  ASSERT_EQ(previews().size(), 11u) << ::testing::PrintToString(previews());
  for (int i = 0; i < 5; ++i) key(Qt::Key_Down);
  ASSERT_EQ(selectedRow(), 5);
  const std::string chosen = previews()[5];
  key(Qt::Key_Return, "\r");
  ASSERT_TRUE(waitFor([&] { return !reader_->Texts().empty(); }));
  EXPECT_EQ(reader_->Texts().front(), chosen);
  EXPECT_EQ(chosen.find("clip 7"), 0u) << chosen;
}

// An older search is cancelled by the next keystroke, and its result, even when it still
// arrives, never replaces the newer one.
TEST_F(PopupSearchTest, AStaleSearchNeverReplacesANewerOne) {
  addText("olive oil", seconds(1000));
  addText("old coin", seconds(999));
  for (int n = 0; n < 200; ++n) addText("filler " + std::to_string(n), seconds(200 - n));
  showAndLoad();

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<bool> cancelled;
  std::promise<void> started;
  repo_->onSearch = [&, released](const base::Context& ctx, std::string_view query) {
    if (query != "ol") return ctx;
    started.set_value();
    // Wait for the next keystroke's cancellation, then for the test, and finish the search
    // anyway, as one that was already done when it was cancelled.
    cancelled.set_value(!base::SleepFor(ctx, seconds(2)));
    released.wait_for(seconds(5));
    return base::Context::Background();
  };

  QSignalSpy applied(popup_.get(), &PopupWindow::SearchApplied);
  type("/ol");
  ASSERT_EQ(started.get_future().wait_for(seconds(5)), std::future_status::ready);
  type("d");
  ASSERT_TRUE(waitFor([&] { return applied.count() >= 1; }));
  EXPECT_THAT(previews(), ElementsAre("old coin"));
  auto wasCancelled = cancelled.get_future();
  ASSERT_EQ(wasCancelled.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_TRUE(wasCancelled.get());

  release.set_value();
  ASSERT_TRUE(waitFor([&] { return !logMessages("popup: stale search result dropped").empty(); }));
  QApplication::processEvents();
  EXPECT_THAT(previews(), ElementsAre("old coin"));
  EXPECT_EQ(searchBar(), "/old");
}

}  // namespace
}  // namespace vellumix::ui::testing
