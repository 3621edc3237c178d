/*
 * Checks the string helpers against tables of exact results: quoting, duration and integer
 * formatting, UTF-8 decoding and encoding, trimming, hidden characters and splitting. Many inputs
 * are raw bytes chosen at the edge of a rule, such as cut or overlong sequences and the limits of
 * 64-bit integers. Cases are independent of each other and share no state. Quoting and durations
 * run as one generated test per case, the rest as loops or plain checks inside a single test.
 */
#include "base/strings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vellumix::base {
namespace {

using namespace std::chrono_literals;

struct QuoteCase {
  const char* name;
  // A std::string can hold zero bytes, but a case with one must pass its length, as
  // OtherControlsAsHex does, or the text would end at the first zero.
  std::string in;
  std::string want;
  friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, WritesGoEscapes) { EXPECT_EQ(Quote(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTest,
    ::testing::Values(QuoteCase{"Empty", "", R"("")"},
                      QuoteCase{"Plain", "abc def", R"("abc def")"},
                      QuoteCase{"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
                      QuoteCase{"NamedControls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
                      QuoteCase{"OtherControlsAsHex", std::string("\x00\x1f\x7f", 3),
                                R"("\x00\x1f\x7f")"},
                      QuoteCase{"PrintableNonAsciiStays", "h\u00e9llo \u263a \U0001F600",
                                "\"h\u00e9llo \u263a \U0001F600\""},
                      QuoteCase{"InvalidByte",
                                "a\xff"
                                "b",
                                R"("a\xffb")"},
                      QuoteCase{"TruncatedSequence", "\xe2\x82", R"("\xe2\x82")"},
                      QuoteCase{"Surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
                      QuoteCase{"Overlong", "\xc0\xaf", R"("\xc0\xaf")"},
                      QuoteCase{"BeyondMaxRune", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
                      QuoteCase{"NoBreakSpace", "\u00a0", R"("\u00a0")"},
                      QuoteCase{"NextLineControl", "\u0085", R"("\u0085")"},
                      QuoteCase{"ZeroWidthSpace", "\u200b", R"("\u200b")"},
                      QuoteCase{"LineSeparator", "\u2028", R"("\u2028")"},
                      QuoteCase{"PrivateUse", "\ue000", R"("\ue000")"},
                      QuoteCase{"UnassignedAstral", "\U0010FFFF", R"("\U0010ffff")"},
                      QuoteCase{"ValidReplacementCharStays", "\uFFFD", "\"\uFFFD\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct DurationCase {
  const char* name;
  std::chrono::nanoseconds in;
  const char* want;
  friend void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }
};

class FormatDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTest, MatchesGoForm) {
  EXPECT_EQ(FormatDuration(GetParam().in), GetParam().want);
}

constexpr std::chrono::nanoseconds kMaxDuration{std::numeric_limits<std::int64_t>::max()};
// Its magnitude is one more than kMaxDuration, so it cannot be negated in 64 signed bits; the
// expected text ends in 808 rather than 807.
constexpr std::chrono::nanoseconds kMinDuration{std::numeric_limits<std::int64_t>::min()};

// Below one second a single unit is used with a fraction, so 3200ns is 3.2µs. From one second up
// the text is split into hours, minutes and seconds, and once a larger unit appears the smaller
// ones stay even when zero: 1h is 1h0m0s. Trailing zeros of a fraction are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDurationTest,
    ::testing::Values(
        DurationCase{"Zero", 0ns, "0s"}, DurationCase{"Nanos", 999ns, "999ns"},
        DurationCase{"Micros", 3200ns, "3.2\u00b5s"}, DurationCase{"Millis", 250ms, "250ms"},
        DurationCase{"MillisWithTinyFraction", 1000001ns, "1.000001ms"},
        DurationCase{"SecondsWithFraction", 1500ms, "1.5s"}, DurationCase{"WholeSecond", 1s, "1s"},
        DurationCase{"MinutesAndSeconds", 90s, "1m30s"}, DurationCase{"WholeHour", 1h, "1h0m0s"},
        DurationCase{"Everything", 2h + 3min + 4s + 5ms, "2h3m4.005s"},
        DurationCase{"NegativeSeconds", -2s, "-2s"},
        DurationCase{"NegativeMillis", -1500us, "-1.5ms"},
        DurationCase{"Max", kMaxDuration, "2562047h47m16.854775807s"},
        DurationCase{"Min", kMinDuration, "-2562047h47m16.854775808s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatIntTest, GroupsOfThreeFromTheRight) {
  // The sign does not count towards a group, so -999 gets no comma. The last magnitude does not
  // fit in a signed 64-bit integer.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {100000, "100,000"},
      {1234567, "1,234,567"},
      {-999, "-999"},
      {-1234, "-1,234"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(FormatInt(n), want) << n;
}

TEST(Utf8Test, DecodeGivesOneReplacementPerBadByte) {
  struct Case {
    std::string in;
    std::vector<char32_t> want;
    // Checked separately because a decoded 0xFFFD may also come from a valid U+FFFD in the input.
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", {}, true},
      {"a\xe2\x82\xac"
       "b",
       {U'a', 0x20AC, U'b'},
       true},
      {"\xf0\x9f\x98\x80", {0x1F600}, true},
      {"a\xff"
       "b",
       {U'a', 0xFFFD, U'b'},
       false},
      {"\xe2\x82", {0xFFFD, 0xFFFD}, false},
      {"\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, false},
      {"\xc0\x80", {0xFFFD, 0xFFFD}, false},
      {"\xf4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, false},
      // A lead byte cut short by a valid character: only the lead byte is bad.
      {"\xe2"
       "a",
       {0xFFFD, U'a'},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeUTF8(c.in), c.want) << ::testing::PrintToString(c.in);
    EXPECT_EQ(ValidUTF8(c.in), c.valid) << ::testing::PrintToString(c.in);
  }
}

TEST(Utf8Test, AppendEncodesEveryLength) {
  std::string out;
  // The code points take one, two, three and four bytes in turn. They are spelled as char32_t
  // because the braced list needs a single element type.
  for (char32_t cp : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}})
    AppendUTF8(out, cp);
  EXPECT_EQ(out, "a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(DecodeUTF8(out), (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600}));
}

// One idea of white space for every caller: the popup and the repository used to disagree on
// whether a query of no-break spaces is blank.
TEST(TrimSpaceTest, TrimsUnicodeWhiteSpaceAndKeepsEverythingElse) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  word  ", "word"},
      {"\u00A0\u3000\u2003word\u202F\u0085", "word"},
      {"a b\u00A0c", "a b\u00A0c"},
      {"\u200Bword\u200B", "\u200Bword\u200B"},  // zero-width space is not white space
      {" \xFF ", "\xFF"},                        // an invalid byte is never trimmed
      {"\xE3\x80", "\xE3\x80"},                  // nor a cut sequence
      {"\u2000\x80\x80x", "\u2000\x80\x80x"},    // nor a space with stray bytes after it
      {std::string(" \0 ", 3), std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    // Quote makes invisible spaces and bad bytes readable in the failure message.
    EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
  }
}

TEST(IsHiddenFormatTest, BidiControlsAndZeroWidthCharactersOnly) {
  // The entries sit at the edges of the hidden ranges: 0x202A to 0x202E are hidden, while 0x2029
  // and 0x202F on either side are not.
  const struct {
    char32_t cp;
    bool hidden;
  } cases[] = {
      {0x061C, true},
      {0x200B, true},
      {0x200C, true},
      {0x200D, true},
      {0x200E, true},
      {0x200F, true},
      {0x202A, true},
      {0x202B, true},
      {0x202C, true},
      {0x202D, true},
      {0x202E, true},
      {0x2060, true},
      {0x2066, true},
      {0x2067, true},
      {0x2068, true},
      {0x2069, true},
      {0xFEFF, true},
      // Their neighbours show themselves, or are white space.
      {0x061B, false},
      {0x200A, false},
      {0x2010, false},
      {0x2029, false},
      {0x202F, false},
      {0x205F, false},
      {0x2061, false},
      {0x206A, false},
      {0xFEFE, false},
      {0xFFFD, false},
      {U'a', false},
      {0x05D0, false},
      {0x0301, false},
  };
  for (const auto& c : cases) {
    // The cast is needed because C++20 deletes stream output of char32_t to a narrow stream; with
    // it the code point prints in hex.
    EXPECT_EQ(IsHiddenFormat(c.cp), c.hidden) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

TEST(SplitTest, PiecesBetweenEverySeparator) {
  using Pieces = std::vector<std::string_view>;
  // The number of pieces is the number of separators plus one, and empty pieces are kept, so empty
  // text gives one empty piece and "+" gives two.
  EXPECT_EQ(Split("ctrl+shift+v", '+'), (Pieces{"ctrl", "shift", "v"}));
  EXPECT_EQ(Split("", '+'), (Pieces{""}));
  EXPECT_EQ(Split("v", '+'), (Pieces{"v"}));
  EXPECT_EQ(Split("ctrl+", '+'), (Pieces{"ctrl", ""}));
  EXPECT_EQ(Split("ctrl++v", '+'), (Pieces{"ctrl", "", "v"}));
  EXPECT_EQ(Split("+", '+'), (Pieces{"", ""}));
}

}  // namespace
}  // namespace vellumix::base
