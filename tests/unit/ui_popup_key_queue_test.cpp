// The popup's keyboard on its own: keys pressed while the rows load or while a J or K waits for
// its setting reach the popup afterwards in the order pressed, and keys held for rows that were
// let go of never reach the next show.
#include <gmock/gmock.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/popup_keys.h"

namespace vellumix::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Records what the keys do; the vim_navigation reads wait until the test answers them.
class RecordingPopup : public PopupKeys::Popup {
 public:
  void handleArrow(int step) override { calls.push_back(step > 0 ? "down" : "up"); }
  void handleEnter() override { calls.push_back("enter"); }
  void openSelectedRowMenu() override { calls.push_back("menu"); }
  void Hide() override { calls.push_back("hide"); }
  void exitSearchMode(bool clearQuery) override {
    keys.LeaveSearchMode(clearQuery);
    calls.push_back("leave search");
  }
  void applyQuery() override { calls.push_back("query " + keys.query()); }
  void updateSearchBar() override {
    calls.push_back(keys.searchMode() ? "bar /" + keys.query() : "bar hidden");
  }
  void readVimNavigation(std::function<void(bool)> answer) override {
    calls.push_back("ask vim");
    vimReads.push_back(std::move(answer));
  }

  // A key press as the popup's window delivers it: the key's name, then the character it typed.
  void press(const std::string& name, char32_t typed = 0) {
    keys.handleKey(name);
    if (typed != 0) keys.handleTypedRune(typed);
  }
  void answerVim(bool on) {
    ASSERT_FALSE(vimReads.empty());
    auto answer = std::move(vimReads.front());
    vimReads.pop_front();
    answer(on);
  }

  PopupKeys keys{*this};
  std::vector<std::string> calls;
  std::deque<std::function<void(bool)>> vimReads;
};

struct HeldCase {
  std::string name;
  bool vim;
  std::vector<std::string> afterAnswer;
};

class HeldKeysTest : public ::testing::TestWithParam<HeldCase> {};

// A K pressed before the rows came is replayed first and holds the keys after it again, until
// its setting is known; then they follow in the order pressed, whatever the answer.
TEST_P(HeldKeysTest, KeysHeldForTheRowsAndForAVimKeyKeepTheirOrder) {
  const HeldCase& c = GetParam();
  RecordingPopup popup;
  popup.keys.RowsLoading();
  popup.press("K", U'k');
  popup.press("Down");
  popup.press("/", U'/');
  popup.press("", U'a');
  popup.press("Return", U'\r');
  EXPECT_THAT(popup.calls, IsEmpty());

  popup.keys.RowsLoaded();
  EXPECT_THAT(popup.calls, ElementsAre("ask vim"));
  // A key pressed while the answer is out waits behind the others.
  popup.press("Up");
  popup.calls.clear();

  popup.answerVim(c.vim);
  EXPECT_THAT(popup.calls, ElementsAreArray(c.afterAnswer));
  EXPECT_EQ(popup.keys.query(), "a");
}

INSTANTIATE_TEST_SUITE_P(
    PopupKeyQueue, HeldKeysTest,
    ::testing::Values(
        HeldCase{"VimOn", true, {"up", "down", "bar /", "bar /", "query a", "enter", "up"}},
        HeldCase{"VimOff", false, {"down", "bar /", "bar /", "query a", "enter", "up"}}),
    [](const auto& info) { return info.param.name; });

TEST(PopupKeyQueueTest, KeysHeldForRowsLetGoOfNeverReachTheNextShow) {
  RecordingPopup popup;
  // Shown, and hidden again before its rows came.
  popup.keys.RowsLoading();
  popup.press("Down");
  popup.press("Down");
  popup.press("Return", U'\r');
  popup.keys.DropHeldKeys();
  // The next show: only its own keys, once its rows are there.
  popup.keys.RowsLoading();
  popup.press("Up");
  popup.press("Menu");
  EXPECT_THAT(popup.calls, IsEmpty());
  popup.keys.RowsLoaded();
  EXPECT_THAT(popup.calls, ElementsAre("up", "menu"));
}

}  // namespace
}  // namespace vellumix::ui
