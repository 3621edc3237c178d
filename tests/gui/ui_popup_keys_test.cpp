// The popup's keyboard: the key table, search mode, the selection rules, Enter.
#include "gui/ui_popup_fixture.h"

namespace vellumix::ui::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the popup with key events over five stored clips and checks the query, the rows shown,
// the selected row and what reaches the recording reader. Every press goes through key(), which
// waits until the popup's running actions have come back, so the checks right after it need no
// waiting of their own. The clips have distinct ages and no pins, which fixes the loaded order
// that the row numbers in the tests rely on.
class PopupKeysTest : public PopupFixture {
 protected:
  void SetUp() override {
    // Must come first: the inserts need the repository it opens, and showAndLoad() needs its
    // popup.
    PopupFixture::SetUp();
    // Newest first: xabcx, hello, ABC def, abcd, world.
    addText("world", std::chrono::seconds(50));
    addText("abcd", std::chrono::seconds(40));
    addText("ABC def", std::chrono::seconds(30));
    addText("hello", std::chrono::seconds(20));
    addText("xabcx", std::chrono::seconds(10));
    // Shown only after the inserts, because the rows come from the load that a show starts.
    showAndLoad();
  }
};

TEST_F(PopupKeysTest, SlashThenTextFiltersCaseInsensitively) {
  ASSERT_THAT(previews(), ElementsAre("xabcx", "hello", "ABC def", "abcd", "world"));
  type("/");
  EXPECT_TRUE(popup_->searchMode());
  EXPECT_EQ(searchBar(), "/");  // the slash shows once, not twice
  type("abc");
  EXPECT_EQ(searchBar(), "/abc");
  EXPECT_THAT(previews(), ElementsAre("xabcx", "ABC def", "abcd"));
  EXPECT_EQ(count(), "5 clips · 0 pinned");  // the loaded list, not the filtered one
}

TEST_F(PopupKeysTest, UpperCaseQueryMatchesLowerCaseText) {
  type("/ABC");
  EXPECT_EQ(popup_->currentQuery(), "ABC");
  EXPECT_THAT(previews(), ElementsAre("xabcx", "ABC def", "abcd"));
}

TEST_F(PopupKeysTest, BackspaceRemovesWholeCharacters) {
  // é takes two bytes in UTF-8, so a backspace that cut single bytes would leave a broken
  // character instead of an empty query.
  type("/é");
  EXPECT_EQ(popup_->currentQuery(), "é");
  EXPECT_THAT(previews(), IsEmpty());
  key(Qt::Key_Backspace, "\b");
  EXPECT_EQ(popup_->currentQuery(), "");
  EXPECT_EQ(searchBar(), "/");
  EXPECT_TRUE(popup_->searchMode());
  EXPECT_EQ(previews().size(), 5u);
  // Empty query, and outside search mode: nothing happens.
  key(Qt::Key_Backspace, "\b");
  EXPECT_TRUE(popup_->searchMode());
  type("ab");
  key(Qt::Key_Delete, "\x7f");
  EXPECT_EQ(popup_->currentQuery(), "a");
  // Escape ends search mode with "a" still in the query, so the Backspace after it must leave that
  // text alone.
  key(Qt::Key_Escape, "\x1b");
  key(Qt::Key_Backspace, "\b");
  EXPECT_EQ(popup_->currentQuery(), "a");
}

TEST_F(PopupKeysTest, EscapeTwiceKeepsTheFilterThenHides) {
  type("/abc");
  key(Qt::Key_Escape, "\x1b");
  EXPECT_FALSE(popup_->searchMode());
  EXPECT_EQ(searchBar(), "");
  EXPECT_FALSE(labelVisible("searchBar"));
  EXPECT_THAT(previews(), ElementsAre("xabcx", "ABC def", "abcd"));
  EXPECT_TRUE(win()->isVisible());
  key(Qt::Key_Escape, "\x1b");
  EXPECT_FALSE(win()->isVisible());
}

TEST_F(PopupKeysTest, HideAndShowKeepsTheQueryButListsEverything) {
  type("/abc");
  key(Qt::Key_Escape, "\x1b");
  key(Qt::Key_Escape, "\x1b");
  showAndLoad();
  EXPECT_EQ(previews().size(), 5u);
  EXPECT_EQ(popup_->currentQuery(), "abc");
  type("/");
  EXPECT_EQ(searchBar(), "/abc");
  // The d is appended to the kept "abc", and of the three earlier matches only "abcd" contains the
  // result.
  type("d");
  EXPECT_EQ(searchBar(), "/abcd");
  EXPECT_THAT(previews(), ElementsAre("abcd"));
}

TEST_F(PopupKeysTest, SlashAndControlCharactersInSearchMode) {
  // The first slash enters search mode; the second is ordinary query text.
  type("/a/");
  EXPECT_EQ(popup_->currentQuery(), "a/");
  key(Qt::Key_Tab, "\t");
  // Ctrl+A carries the character 0x01 as its text, which must not end up in the query.
  key(Qt::Key_A, QString(QChar(0x01)), Qt::ControlModifier);
  EXPECT_EQ(popup_->currentQuery(), "a/");
}

TEST_F(PopupKeysTest, TypingOutsideSearchModeDoesNothing) {
  type("abc");
  EXPECT_EQ(popup_->currentQuery(), "");
  EXPECT_EQ(previews().size(), 5u);
}

TEST_F(PopupKeysTest, SelectionRules) {
  // The first row is selected at open: Down selects row 1, Up selects row 0.
  EXPECT_EQ(selectedRow(), 0);
  key(Qt::Key_Down);
  EXPECT_EQ(selectedRow(), 1);
  showAndLoad();
  EXPECT_EQ(selectedRow(), 0);
  key(Qt::Key_Up);
  EXPECT_EQ(selectedRow(), 0);
  key(Qt::Key_Up);
  EXPECT_EQ(selectedRow(), 0);  // no wrap-around
  // Seven presses from row 0 overshoot the five rows, so the selection has to stop at the last
  // index, 4.
  for (int i = 0; i < 7; ++i) key(Qt::Key_Down);
  EXPECT_EQ(selectedRow(), 4);
  // Moving never pastes.
  EXPECT_THAT(reader_->Texts(), IsEmpty());
  EXPECT_TRUE(win()->isVisible());
}

TEST_F(PopupKeysTest, VimKeysFollowTheSetting) {
  key(Qt::Key_J, "j");
  EXPECT_EQ(selectedRow(), 0);
  set("vim_navigation", "true");
  key(Qt::Key_J, "j");
  EXPECT_EQ(selectedRow(), 1);
  key(Qt::Key_J, "J", Qt::ShiftModifier);
  EXPECT_EQ(selectedRow(), 2);
  key(Qt::Key_K, "k");
  EXPECT_EQ(selectedRow(), 1);
  // In search mode the letters are typed, not navigation.
  type("/");
  key(Qt::Key_J, "j");
  EXPECT_EQ(popup_->currentQuery(), "j");
  // After Escape the filter stays and J moves within the filtered rows.
  key(Qt::Key_Backspace, "\b");
  // The Backspace has removed the typed j, so the query becomes "abc" and not "jabc".
  type("abc");
  key(Qt::Key_Escape, "\x1b");
  key(Qt::Key_J, "j");
  EXPECT_EQ(selectedRow(), 1);
  EXPECT_EQ(previews().size(), 3u);
  set("vim_navigation", "false");  // read at every press
  key(Qt::Key_J, "j");
  EXPECT_EQ(selectedRow(), 1);
}

TEST_F(PopupKeysTest, EnterWithNothingSelectedPastesTheFirstRow) {
  key(Qt::Key_Return, "\r");
  EXPECT_THAT(reader_->Texts(), ElementsAre("xabcx"));
  EXPECT_FALSE(win()->isVisible());
}

TEST_F(PopupKeysTest, KeypadEnterPastesTheSelectedRow) {
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  key(Qt::Key_Enter, "\r", Qt::KeypadModifier);
  EXPECT_THAT(reader_->Texts(), ElementsAre("ABC def"));
}

TEST_F(PopupKeysTest, EnterPastesWithinTheFilteredRows) {
  type("/abc");
  // Row 1 is "ABC def" among the filtered rows but "hello" in the full list, so the pasted text
  // shows which list Enter used.
  key(Qt::Key_Down);
  key(Qt::Key_Return, "\r");
  EXPECT_THAT(reader_->Texts(), ElementsAre("ABC def"));
}

TEST_F(PopupKeysTest, EmptyListIgnoresArrowsAndEnter) {
  type("/zzz");
  ASSERT_THAT(previews(), IsEmpty());
  key(Qt::Key_Down);
  key(Qt::Key_Up);
  // With no row to paste, Enter neither writes to the clipboard nor hides the popup.
  key(Qt::Key_Return, "\r");
  EXPECT_THAT(reader_->Texts(), IsEmpty());
  EXPECT_TRUE(win()->isVisible());
}

}  // namespace
}  // namespace vellumix::ui::testing
