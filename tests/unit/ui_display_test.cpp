// The popup's display helpers: preview text, relative time, counts, the tight vertical stack.
#include <gmock/gmock.h>

#include <chrono>
#include <string>

#include "domain/clip.h"
#include "ui/clip_list.h"
#include "ui/display.h"

namespace vellumix::ui {
namespace {

// Checks the text, time and layout helpers behind the popup against fixed expected results.
// Preview and relative-time cases are table rows run through parameterized fixtures, and each
// row's name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. Hidden-character cases go through both text helpers and then through MakeRow, which
// holds a row built from a clip to the same result. The tests share no state and the current time
// is passed in, so neither their order nor the clock matters.
struct PreviewCase {
  std::string name;
  std::string text;
  // Limit in code points, not bytes, with the ellipsis counted: 20 letters at 15 give 14 letters
  // and "…". Zero or a negative limit gives an empty string, without an ellipsis.
  int max;
  std::string want;
};

class PreviewTest : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewTest, Normalizes) {
  const auto& c = GetParam();
  EXPECT_EQ(normalizePreviewText(c.text, c.max), c.want);
}

// White space, Unicode spaces included, collapses and is trimmed before the length is judged, so
// "abcde" with three trailing spaces fits a limit of 5. Invalid input is marked per byte: E2 82
// without its third byte gives two U+FFFD. The literal in invalid_utf8 is split because a "b"
// right after \xfe would be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, PreviewTest,
    ::testing::Values(
        PreviewCase{"collapses_space", "  \n\thello \t world\n ", 15, "hello world"},
        PreviewCase{"twenty_chars_cut", "abcdefghijklmnopqrst", 15, "abcdefghijklmn…"},
        PreviewCase{"fifteen_whole", "abcdefghijklmno", 15, "abcdefghijklmno"},
        PreviewCase{"max_one", "ab", 1, "…"}, PreviewCase{"max_one_fits", "a", 1, "a"},
        PreviewCase{"max_zero", "abc", 0, ""}, PreviewCase{"negative_max", "abc", -3, ""},
        PreviewCase{"empty", "", 15, ""},
        PreviewCase{"white_space_only", " \t\r\n\u00a0\u3000 ", 15, ""},
        PreviewCase{"unicode_spaces", "a\u2003\u2028b", 15, "a b"},
        PreviewCase{"counts_code_points", "ééééé", 5, "ééééé"},
        PreviewCase{"cuts_code_points", "éééééé", 5, "éééé…"},
        PreviewCase{"space_at_cut", "abcd efgh", 5, "abcd…"},
        PreviewCase{"trailing_space_not_counted", "abcde   ", 5, "abcde"},
        PreviewCase{"invalid_utf8",
                    "a\xff\xfe"
                    "b",
                    15, "a\uFFFD\uFFFDb"},
        PreviewCase{"truncated_sequence", "ab\xe2\x82", 15, "ab\uFFFD\uFFFD"},
        PreviewCase{"control_characters", "a\x01\x1b[0mb", 15, "a\uFFFD\uFFFD[0mb"},
        PreviewCase{"combining_kept", "e\u0301e\u0301", 15, "e\u0301e\u0301"},
        PreviewCase{"rtl_kept", "\u05e9\u05dc\u05d5\u05dd", 15, "\u05e9\u05dc\u05d5\u05dd"}),
    [](const auto& info) { return info.param.name; });

// Bidirectional controls and zero-width characters change how a text reads without showing
// themselves ("invoice_\u202Egpj.exe" reads as "invoice_exe.jpg"): the preview and the tooltip
// show each as U+FFFD, as they show control characters. The clip itself keeps them.
TEST(HiddenCharactersTest, ShownAsAMarkInPreviewAndTooltip) {
  const struct {
    const char* name;
    std::string text;
    // One expected text serves preview and tooltip alike, so a case must not hold line breaks,
    // runs of spaces or more than kPreviewChars characters: the preview would collapse or cut them
    // and the tooltip would not.
    std::string shown;
  } cases[] = {
      {"right-to-left override", "invoice_\u202Egpj.exe", "invoice_\uFFFDgpj.exe"},
      {"embeddings and overrides", "\u202Aa\u202Bb\u202Cc\u202Dd", "\uFFFDa\uFFFDb\uFFFDc\uFFFDd"},
      {"isolates", "\u2066a\u2067b\u2068c\u2069", "\uFFFDa\uFFFDb\uFFFDc\uFFFD"},
      {"bidi marks", "a\u200Eb\u200Fc\u061Cd", "a\uFFFDb\uFFFDc\uFFFDd"},
      {"zero-width space", "pass\u200Bword", "pass\uFFFDword"},
      {"joiners", "a\u200Cb\u200Dc\u2060d", "a\uFFFDb\uFFFDc\uFFFDd"},
      {"byte order mark", "\uFEFFtext", "\uFFFDtext"},
      {"visible text unchanged", "\u05E9\u05DC\u05D5\u05DD e\u0301",
       "\u05E9\u05DC\u05D5\u05DD e\u0301"},
      // A joiner inside an emoji builds the picture: family, technologist, rainbow flag.
      {"emoji family", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"emoji with skin tone", "\U0001F469\U0001F3FD\u200D\U0001F4BB",
       "\U0001F469\U0001F3FD\u200D\U0001F4BB"},
      {"flag with selector", "\U0001F3F3\uFE0F\u200D\U0001F308",
       "\U0001F3F3\uFE0F\u200D\U0001F308"},
      {"joiner beside one emoji", "a\u200D\U0001F468 \U0001F468\u200Db",
       "a\uFFFD\U0001F468 \U0001F468\uFFFDb"},
      {"joiner at the ends", "\u200D\U0001F468\u200D", "\uFFFD\U0001F468\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizePreviewText(c.text, kPreviewChars), c.shown);
    EXPECT_EQ(visibleText(c.text), c.shown);
    ClipRowPtr row = MakeRow(domain::NewTextClip(c.text, "h"), 0);
    EXPECT_EQ(row->preview.toStdString(), c.shown);
    EXPECT_EQ(row->tooltip.toStdString(), c.shown);
    EXPECT_EQ(row->clip.Content, c.text);
  }
}

// The tooltip shows the lines of a clip: line breaks and tabs stay, other controls show as U+FFFD.
TEST(HiddenCharactersTest, TooltipKeepsLinesAndMarksControls) {
  EXPECT_EQ(visibleText("a\tb\nc\r\nd"), "a\tb\nc\r\nd");
  // Only the escape byte itself is marked; the "[0m" after it is printable and stays. 0x7f counts
  // as a control character although it lies above the printable ASCII range.
  EXPECT_EQ(visibleText("a\x01\x1b[0mb\x7f"), "a\uFFFD\uFFFD[0mb\uFFFD");
  EXPECT_EQ(visibleText("bad \xff"), "bad \uFFFD");
}

// A plain TEST may reuse the fixture's name here because the parameterized suite is registered
// under its prefix, as Table/PreviewTest.
TEST(PreviewTest, MegabytesOfTextGiveAShortLine) {
  std::string big(8 << 20, 'x');
  // The break becomes a space that counts: 3 letters, 1 space and 10 letters make 14, and the
  // ellipsis fills the limit of 15.
  big[3] = '\n';
  EXPECT_EQ(normalizePreviewText(big, 15), "xxx xxxxxxxxxx…");
  // The only visible letter lies 4 MiB into the text, so looking at just the first few characters
  // would give an empty preview, and the spaces after it must not bring an ellipsis.
  std::string spaces(4 << 20, ' ');
  EXPECT_EQ(normalizePreviewText(spaces + "z" + spaces, 15), "z");
}

struct AgoCase {
  std::string name;
  // Seconds by which the described time lies before now; a negative value puts it in the future.
  std::int64_t elapsedSeconds;
  std::string want;
};

class RelativeTimeTest : public ::testing::TestWithParam<AgoCase> {};

TEST_P(RelativeTimeTest, Describes) {
  const auto& c = GetParam();
  // 2026-03-20 12:00:00 UTC
  const domain::Time now = domain::Time::FromUnix(1774008000, 500);
  // Both times carry the same 500 ns, so the difference is exactly the whole seconds of the case.
  const domain::Time t = domain::Time::FromUnix(1774008000 - c.elapsedSeconds, 500);
  EXPECT_EQ(relativeTime(t, now), c.want);
}

// Units round down: 167 hours are 6 full days, while 168 hours reach the week and switch to a
// date. "yesterday" means 24 to 47 elapsed hours, not the calendar day. The last two rows fix the
// date to UTC: 15 days and 12 hours before noon on March 20 is midnight of March 5, and one second
// more gives March 4.
INSTANTIATE_TEST_SUITE_P(
    Table, RelativeTimeTest,
    ::testing::Values(AgoCase{"s0", 0, "just now"}, AgoCase{"s59", 59, "just now"},
                      AgoCase{"future", -3600, "just now"}, AgoCase{"s60", 60, "1 minute ago"},
                      AgoCase{"s119", 119, "1 minute ago"}, AgoCase{"s120", 120, "2 minutes ago"},
                      AgoCase{"m59s59", 3599, "59 minutes ago"}, AgoCase{"h1", 3600, "1 hour ago"},
                      AgoCase{"h23m59", 23 * 3600 + 59 * 60, "23 hours ago"},
                      AgoCase{"h24", 24 * 3600, "yesterday"},
                      AgoCase{"h47", 47 * 3600, "yesterday"},
                      AgoCase{"h48", 48 * 3600, "2 days ago"},
                      AgoCase{"h167", 167 * 3600, "6 days ago"},
                      AgoCase{"h168", 168 * 3600, "Mar 13"},
                      AgoCase{"no_leading_zero", 15 * 24 * 3600 + 11 * 3600, "Mar 5"},
                      AgoCase{"previous_day_utc", 15 * 24 * 3600 + 12 * 3600 + 1, "Mar 4"}),
    [](const auto& info) { return info.param.name; });

TEST(RelativeTimeTest, SubSecondBeforeAMinuteIsJustNow) {
  const domain::Time now = domain::Time::FromUnix(1000, 0);
  EXPECT_EQ(relativeTime(domain::Time::FromUnix(940, 1), now), "just now");  // 59.999999999 s
  EXPECT_EQ(relativeTime(domain::Time::FromUnix(940, 0), now), "1 minute ago");
}

TEST(RelativeTimeTest, ZeroTimeIsADate) {
  EXPECT_EQ(relativeTime(domain::Time(), domain::Time::FromUnix(1774008000)), "Jan 1");
}

// The popup's filter compares lower-cased texts: letters of every script fold, and invalid bytes
// each become one U+FFFD, while a U+FFFD in the text stays one character.
TEST(LowerForSearchTest, FoldsLettersAndReplacesEachInvalidByte) {
  // The third byte of a valid U+FFFD must not be mistaken for a broken one, and an emoji, which
  // has no case, passes through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"Hello World", "hello world"},
      {"\u00C4RGER \u0394\u0399\u0391", "\u00E4rger \u03B4\u03B9\u03B1"},
      {"\xFF", "\uFFFD"},
      {"a\xE2\x82", "a\uFFFD\uFFFD"},
      {"x\uFFFDy", "x\uFFFDy"},
      {"\U0001F600", "\U0001F600"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LowerForSearch(in), want) << in;
}

// Items get the full width and keep their own height. The second starts at 20 - 4 = 16, and the
// minimum is the widest item by 20 + 14 - 4 = 30.
TEST(TightVBoxTest, OverlapsByTheGap) {
  TightVBox box{.gap = -4};
  const TightVBox::Item items[] = {{QSizeF(50, 20)}, {QSizeF(80, 14)}};
  const auto rects = box.Layout(items, QSizeF(200, 40));
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0], QRectF(0, 0, 200, 20));
  EXPECT_EQ(rects[1], QRectF(0, 16, 200, 14));
  EXPECT_EQ(box.MinSize(items), QSizeF(80, 30));
}

// A hidden item still has an entry, a null rectangle, so that results keep the indices of the
// items. The first visible one starts at 0, not at -4.
TEST(TightVBoxTest, HiddenItemsTakeNoRoomAndNoGap) {
  TightVBox box{.gap = -4};
  const TightVBox::Item items[] = {{QSizeF(50, 20), false}, {QSizeF(80, 14)}};
  const auto rects = box.Layout(items, QSizeF(200, 40));
  EXPECT_TRUE(rects[0].isNull());
  EXPECT_EQ(rects[1], QRectF(0, 0, 200, 14));
  EXPECT_EQ(box.MinSize(items), QSizeF(80, 14));
}

// The second item starts at 20 + 3 = 23, yet the minimum height is 20 + 14 = 34: unlike a negative
// gap, a positive one is left out of it.
TEST(TightVBoxTest, PositiveGapSpacesButIsNotCounted) {
  TightVBox box{.gap = 3};
  const TightVBox::Item items[] = {{QSizeF(10, 20)}, {QSizeF(10, 14)}};
  EXPECT_EQ(box.Layout(items, QSizeF(10, 40))[1].top(), 23);
  EXPECT_EQ(box.MinSize(items), QSizeF(10, 34));
}

}  // namespace
}  // namespace vellumix::ui
