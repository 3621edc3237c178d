/*
 * These tests pin down how a setting's text is judged: which values pass, the exact words and
 * error identity of a refusal, and the form an accepted value is stored in. Most tests are tables
 * of key, value and expected outcome run through ValidateSetting or CheckSetting, and
 * DescribesWhatIsWrong checks that the two report the same message. The integer parser, the
 * ignored-apps list and the hotkey grammar also get tests of their own, the last by comparing its
 * verdicts with ParseShortcut's. Messages are compared whole, so rewording a rule means editing
 * its rows here.
 */
#include "domain/settings_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/shortcut.h"
#include "support/matchers.h"

namespace vellumix::domain {
namespace {

using vellumix::testing::IsOk;

// One row of the rules table. With only key and value given, the row expects acceptance. A message
// with kind left at None expects a refusal whose error matches neither sentinel, as for auto_paste
// = "yes".
struct RuleCase {
  std::string key;
  std::string value;
  // Empty when the value is accepted.
  std::string message = "";
  // Which identity the error carries.
  enum { None, Invalid, Unknown } kind = None;
};

// Holds no state. It turns each RuleCase into a separate test, so one failing row does not hide
// the rows after it.
class ValidateSettingTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ValidateSettingTest, AcceptsOrRejectsWithTheRulesWords) {
  const RuleCase& c = GetParam();
  base::Status st = ValidateSetting(c.key, c.value);
  // The empty message doubles as the mark of acceptance, so this branch has to return before the
  // lines below ask for an error that an accepted value does not have.
  if (c.message.empty()) {
    EXPECT_THAT(st, IsOk());
    return;
  }
  // A fatal check, because the following lines read st.error(), which exists only when the value
  // was refused.
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), c.message);
  // Each identity is compared with a bool instead of merely expected true, so a row also proves
  // what the error is not: an Invalid row fails if the error matches ErrUnknownSetting as well,
  // and a None row needs both answers to be false.
  EXPECT_EQ(st.error().Is(ErrInvalidSetting), c.kind == RuleCase::Invalid);
  EXPECT_EQ(st.error().Is(ErrUnknownSetting), c.kind == RuleCase::Unknown);
}

// The start of the message for errors that wrap ErrInvalidSetting. Rows append the quoted value, a
// colon and the broken rule, so max_history = "0" gives: settings: invalid value: "0": max_history
// must be > 0.
const std::string kInv = "settings: invalid value: ";

// Numeric limits are tested on both sides, such as 99 and 100 or 60000 and 60001 for
// poll_interval_ms. The value is quoted with escapes: a newline shows as \n and the stray byte
// 0xff as \xff, while a valid É stays readable. Modifier aliases count as one modifier: in
// win+option+meta+control+x, win and meta clash, and the message names the second spelling, meta.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateSettingTest,
    ::testing::Values(
        // theme: exact, case-sensitive words.
        RuleCase{"theme", "dark"}, RuleCase{"theme", "light"}, RuleCase{"theme", "system"},
        RuleCase{"theme", "Dark", kInv + "\"Dark\": theme must be one of: dark, light, system",
                 RuleCase::Invalid},
        // start_on_boot names value and key and wraps the sentinel...
        RuleCase{"start_on_boot", "true"}, RuleCase{"start_on_boot", "false"},
        RuleCase{"start_on_boot", "yes",
                 kInv + "\"yes\": start_on_boot must be \"true\" or \"false\"", RuleCase::Invalid},
        // ...the three newer booleans give the bare rule and wrap nothing.
        RuleCase{"auto_paste", "true"}, RuleCase{"popup_mouse_tracking", "false"},
        RuleCase{"auto_paste", "yes", "must be true or false"},
        RuleCase{"popup_mouse_tracking", "TRUE", "must be true or false"},
        RuleCase{"vim_navigation", "", "must be true or false"},
        // database_path: anything.
        RuleCase{"database_path", ""}, RuleCase{"database_path", "/any/where \"x\""},
        // hotkey: the shortcut grammar, so every key the grab knows and nothing else.
        RuleCase{"hotkey", "ctrl+shift+v"}, RuleCase{"hotkey", "win+option+control+x"},
        RuleCase{"hotkey", "ctrl+insert"}, RuleCase{"hotkey", "ctrl+alt+home"},
        RuleCase{"hotkey", "super+page_up"}, RuleCase{"hotkey", "shift+alt+delete"},
        RuleCase{"hotkey", "ctrl+kp_1"}, RuleCase{"hotkey", "ctrl+alt+minus"},
        RuleCase{"hotkey", "ctrl+/"}, RuleCase{"hotkey", "super+f12"},
        RuleCase{"hotkey", "ctrl+ctrl+v",
                 kInv + "\"ctrl+ctrl+v\": hotkey names the modifier \"ctrl\" twice",
                 RuleCase::Invalid},
        RuleCase{"hotkey", "win+option+meta+control+x",
                 kInv + "\"win+option+meta+control+x\": hotkey names the modifier \"meta\" twice",
                 RuleCase::Invalid},
        RuleCase{"hotkey", "ctrl+shift+?", kInv + "\"ctrl+shift+?\": unknown key \"?\"",
                 RuleCase::Invalid},
        RuleCase{"hotkey", "ctrl+enter", kInv + "\"ctrl+enter\": unknown key \"enter\"",
                 RuleCase::Invalid},
        RuleCase{"hotkey", "ctrl+f13", kInv + "\"ctrl+f13\": unknown key \"f13\"",
                 RuleCase::Invalid},
        RuleCase{"hotkey", "", kInv + "\"\": hotkey must not be empty", RuleCase::Invalid},
        RuleCase{"hotkey", "Ctrl+v", kInv + "\"Ctrl+v\": hotkey must be lowercase",
                 RuleCase::Invalid},
        RuleCase{"hotkey", "ctrl+\xC3\x89", kInv + "\"ctrl+É\": hotkey must be lowercase",
                 RuleCase::Invalid},
        RuleCase{"hotkey", "ctrl+\xff", kInv + "\"ctrl+\\xff\": hotkey must be lowercase",
                 RuleCase::Invalid},
        RuleCase{"hotkey", "v",
                 kInv + "\"v\": hotkey must have at least one modifier and one key (e.g. ctrl+v)",
                 RuleCase::Invalid},
        RuleCase{"hotkey", "ctrl+",
                 kInv + "\"ctrl+\": hotkey contains empty segment (check for trailing/double '+')",
                 RuleCase::Invalid},
        RuleCase{
            "hotkey", "ctrl++v",
            kInv + "\"ctrl++v\": hotkey contains empty segment (check for trailing/double '+')",
            RuleCase::Invalid},
        RuleCase{
            "hotkey", "ctrl+hyper+v",
            kInv + "\"ctrl+hyper+v\": unknown modifier \"hyper\" (known: ctrl, shift, alt, super)",
            RuleCase::Invalid},
        // max_history: 1 to 1000000, strict integers.
        RuleCase{"max_history", "1"}, RuleCase{"max_history", "1000000"},
        RuleCase{"max_history", "+5"},
        RuleCase{"max_history", "0", kInv + "\"0\": max_history must be > 0", RuleCase::Invalid},
        RuleCase{"max_history", "-3", kInv + "\"-3\": max_history must be > 0", RuleCase::Invalid},
        RuleCase{"max_history", "1000001", kInv + "\"1000001\": max_history must be <= 1000000",
                 RuleCase::Invalid},
        RuleCase{"max_history", " 5",
                 kInv + "\" 5\": max_history must be an integer: \" 5\" is not a decimal number",
                 RuleCase::Invalid},
        RuleCase{"max_history", "99999999999999999999",
                 kInv + "\"99999999999999999999\": max_history must be an integer: "
                        "\"99999999999999999999\" is out of range",
                 RuleCase::Invalid},
        // poll_interval_ms: 100 to 60000.
        RuleCase{"poll_interval_ms", "100"}, RuleCase{"poll_interval_ms", "60000"},
        RuleCase{"poll_interval_ms", "99", kInv + "\"99\": poll_interval_ms must be >= 100",
                 RuleCase::Invalid},
        RuleCase{"poll_interval_ms", "60001",
                 kInv + "\"60001\": poll_interval_ms must be <= 60000 (1 minute)",
                 RuleCase::Invalid},
        RuleCase{"poll_interval_ms", "1e3",
                 kInv + "\"1e3\": poll_interval_ms must be an integer: \"1e3\" is not a decimal "
                        "number",
                 RuleCase::Invalid},
        // recording_paused: a boolean that names value and key.
        RuleCase{"recording_paused", "true"}, RuleCase{"recording_paused", "false"},
        RuleCase{"recording_paused", "on",
                 kInv + "\"on\": recording_paused must be \"true\" or \"false\"",
                 RuleCase::Invalid},
        // max_age_days: 0 (keep forever) to 3650.
        RuleCase{"max_age_days", "0"}, RuleCase{"max_age_days", "1"},
        RuleCase{"max_age_days", "3650"},
        RuleCase{"max_age_days", "-1", kInv + "\"-1\": max_age_days must be >= 0",
                 RuleCase::Invalid},
        RuleCase{"max_age_days", "3651", kInv + "\"3651\": max_age_days must be <= 3650 (10 years)",
                 RuleCase::Invalid},
        RuleCase{"max_age_days", "7d",
                 kInv + "\"7d\": max_age_days must be an integer: \"7d\" is not a decimal number",
                 RuleCase::Invalid},
        // ignored_apps: comma-separated names, blanks around them allowed, the blank text empty.
        RuleCase{"ignored_apps", ""}, RuleCase{"ignored_apps", "  "},
        RuleCase{"ignored_apps", "keepass2"}, RuleCase{"ignored_apps", " Bitwarden , seahorse "},
        RuleCase{"ignored_apps", "a,,b",
                 kInv + "\"a,,b\": ignored_apps has an empty name (check for a doubled or "
                        "trailing comma)",
                 RuleCase::Invalid},
        RuleCase{"ignored_apps", "a, ",
                 kInv + "\"a, \": ignored_apps has an empty name (check for a doubled or "
                        "trailing comma)",
                 RuleCase::Invalid},
        RuleCase{"ignored_apps", ",a",
                 kInv + "\",a\": ignored_apps has an empty name (check for a doubled or "
                        "trailing comma)",
                 RuleCase::Invalid},
        RuleCase{"ignored_apps", "a\nb",
                 kInv + "\"a\\nb\": ignored_apps must not hold control characters",
                 RuleCase::Invalid},
        // Keys are case-sensitive; unknown keys name the key.
        RuleCase{"Theme", "dark", "settings: unknown key: \"Theme\"", RuleCase::Unknown},
        RuleCase{"colour", "red", "settings: unknown key: \"colour\"", RuleCase::Unknown}));

// What is stored for an accepted value: integers in plain decimal, everything else unchanged.
TEST(CheckSettingTest, GivesTheStoredForm) {
  struct Case {
    const char* key;
    const char* value;
    // The text CheckSetting must return, which can differ from the text it was given.
    const char* stored;
  };
  // Integers lose their plus sign and leading zeros, and "-0" becomes "0". "030" must become 30,
  // so a leading zero does not mean octal, which would give 24. Blanks in ignored_apps and
  // database_path survive: cleaning up the names is left to ParseIgnoredApps.
  for (const Case& c :
       {Case{"max_history", "+7000", "7000"}, Case{"max_history", "0007", "7"},
        Case{"max_history", "1000000", "1000000"}, Case{"poll_interval_ms", "+00100", "100"},
        Case{"max_age_days", "-0", "0"}, Case{"max_age_days", "030", "30"},
        Case{"theme", "system", "system"}, Case{"auto_paste", "true", "true"},
        Case{"hotkey", "ctrl+shift+v", "ctrl+shift+v"}, Case{"ignored_apps", " a , b ", " a , b "},
        Case{"database_path", " /x ", " /x "}}) {
    auto checked = CheckSetting(c.key, c.value);
    // Stops the test at the first refused row, since the next line dereferences the result. Key
    // and value are streamed in because the loop sets no trace.
    ASSERT_TRUE(checked.has_value()) << c.key << "=" << c.value;
    EXPECT_EQ(*checked, c.stored) << c.key << "=" << c.value;
  }
}

// A refusal says which setting, what is wrong and the limit broken, besides ValidateSetting's
// error.
TEST(CheckSettingTest, DescribesWhatIsWrong) {
  struct Case {
    const char* key;
    const char* value;
    SettingFault fault;
    // Stays 0 for faults that have no bound. Zero is also a real bound, the minimum of
    // max_age_days, so it has to be read together with fault.
    std::int64_t limit = 0;
  };
  // A number too large for 64 bits is still classed by its sign: 99999999999999999999 counts as
  // above the maximum with limit 1000000, and its negative as below the minimum with limit 1,
  // although the message text calls the first one out of range. "5k" is NotANumber and carries no
  // limit.
  for (const Case& c : {
           Case{"max_history", "-5", SettingFault::BelowMinimum, 1},
           Case{"max_history", "0", SettingFault::BelowMinimum, 1},
           Case{"max_history", "1000001", SettingFault::AboveMaximum, 1000000},
           Case{"max_history", "99999999999999999999", SettingFault::AboveMaximum, 1000000},
           Case{"max_history", "-99999999999999999999", SettingFault::BelowMinimum, 1},
           Case{"max_history", "5k", SettingFault::NotANumber},
           Case{"poll_interval_ms", "99", SettingFault::BelowMinimum, 100},
           Case{"poll_interval_ms", "60001", SettingFault::AboveMaximum, 60000},
           Case{"max_age_days", "-1", SettingFault::BelowMinimum, 0},
           Case{"max_age_days", "3651", SettingFault::AboveMaximum, 3650},
           Case{"theme", "Dark", SettingFault::NotAChoice},
           Case{"start_on_boot", "yes", SettingFault::NotABoolean},
           Case{"vim_navigation", "no", SettingFault::NotABoolean},
           Case{"ignored_apps", "a,,b", SettingFault::EmptyListEntry},
           Case{"ignored_apps", "a\x7f", SettingFault::ControlCharacter},
           Case{"hotkey", "v", SettingFault::Malformed},
           Case{"colour", "red", SettingFault::UnknownKey},
       }) {
    // Names the row in each failure below, as the rows share one test.
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    auto checked = CheckSetting(c.key, c.value);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().key, c.key);
    EXPECT_EQ(checked.error().fault, c.fault);
    EXPECT_EQ(checked.error().limit, c.limit);
    // The same error the store reports.
    EXPECT_EQ(checked.error().error.Message(), ValidateSetting(c.key, c.value).error().Message());
  }
  // For a setting with fixed words the error also lists them. ElementsAre checks the order too,
  // which is the order the message for "Dark" uses.
  EXPECT_THAT(CheckSetting("theme", "").error().choices,
              ::testing::ElementsAre("dark", "light", "system"));
  // Both bounds are inclusive and agree with the rows above: 99 is refused with limit 100, 60001
  // with limit 60000. A setting that is not an integer has no range.
  const std::optional<SettingRange> range = IntegerSettingRange("poll_interval_ms");
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->min, 100);
  EXPECT_EQ(range->max, 60000);
  EXPECT_FALSE(IntegerSettingRange("theme").has_value());
}

TEST(ParseSettingIntTest, ReadsSignedDecimalsWithin64Bits) {
  // The lowest value is worth its own check: its magnitude, 9223372036854775808, does not fit a
  // positive 64-bit integer, so reading the digits first and negating afterwards would overflow.
  EXPECT_EQ(ParseSettingInt("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(ParseSettingInt("9223372036854775807").value(), INT64_MAX);
  EXPECT_EQ(ParseSettingInt("-007").value(), -7);
  // The whole text must be a number: a lone sign, a digit separator, a trailing blank and a hex
  // prefix are refused. The last entry is 12 in Arabic-Indic digits, refused as well.
  for (const char* bad : {"", "+", "-", "1_000", "12 ", "0x10", "١٢"}) {
    EXPECT_FALSE(ParseSettingInt(bad).has_value()) << bad;
  }
  // One past INT64_MAX must fail, not wrap round to a negative number.
  EXPECT_FALSE(ParseSettingInt("9223372036854775808").has_value());
}

struct IgnoredCase {
  std::string value;
  // Compared as a vector, so order and repeats count.
  std::vector<std::string> names;
};

class ParseIgnoredAppsTest : public ::testing::TestWithParam<IgnoredCase> {};

// " a b ,C,, d" splits at the commas into " a b ", "C", "" and " d". Trimming keeps the blank
// inside "a b", lower-casing gives "c", and the empty piece is dropped. This is more lenient than
// ValidateSetting, which refuses a doubled comma.
TEST_P(ParseIgnoredAppsTest, SplitsTrimsAndLowerCases) {
  EXPECT_EQ(ParseIgnoredApps(GetParam().value), GetParam().names);
}

// The last row spells out the built-in list, so a change to kDefaultIgnoredApps has to be made
// here too.
INSTANTIATE_TEST_SUITE_P(Lists, ParseIgnoredAppsTest,
                         ::testing::Values(IgnoredCase{"", {}}, IgnoredCase{" , ", {}},
                                           IgnoredCase{"KeePass2", {"keepass2"}},
                                           IgnoredCase{" a b ,C,, d", {"a b", "c", "d"}},
                                           IgnoredCase{
                                               std::string(kDefaultIgnoredApps),
                                               {"1password", "bitwarden", "enpass", "keepass2",
                                                "keeweb", "kwalletmanager5", "seahorse"}}));

// The list goes through ParseIgnoredApps first, as the lower-cased names are what gets matched.
// Neither a shorter name (keepass) nor a longer one (keepass2x) matches keepass2, and the name
// asked about is not trimmed, so "bitwarden " does not match.
TEST(IsIgnoredAppTest, MatchesWholeNamesWithoutLetterCase) {
  const std::vector<std::string> ignored = ParseIgnoredApps("keepass2, Bitwarden");
  struct Case {
    std::string_view name;
    bool ignored;
  };
  for (const Case& c : {Case{"keepass2", true}, Case{"KeePass2", true}, Case{"BITWARDEN", true},
                        Case{"keepass", false}, Case{"keepass2x", false}, Case{"", false},
                        Case{"bitwarden ", false}}) {
    EXPECT_EQ(IsIgnoredApp(ignored, c.name), c.ignored) << c.name;
  }
  // With an empty list no name is ignored.
  EXPECT_FALSE(IsIgnoredApp({}, "keepass2"));
}

// One grammar: the hotkey setting accepts exactly the texts the shortcut parser (which the grab
// uses) accepts, over every key name and a spread of near-misses.
TEST(ValidateHotkeyTest, AcceptsExactlyWhatTheShortcutParserAccepts) {
  // Near-misses without an expected verdict, since the loop below only asks whether two functions
  // agree. Fixed verdicts for hotkeys stand in the rules table.
  std::vector<std::string> texts = {"ctrl+ctrl+v", "alt+option+v", "ctrl+?",    "ctrl+!",
                                    "ctrl+enter",  "ctrl+esc",     "ctrl+f0",   "ctrl+f13",
                                    "ctrl+kp_",    "ctrl+page-up", "ctrl+pgup", "shift+v+ctrl",
                                    "ctrl+ v",     "ctrl+insert ", "ctrl++",    "super+win+1"};
  // Each key name yields three texts. For v they are ctrl+v, shift+shift+v with a repeated
  // modifier, and v+ctrl with the key first. Names added to ShortcutKeyNames are covered without
  // an edit here.
  for (std::string_view key : ShortcutKeyNames()) {
    texts.push_back("ctrl+" + std::string(key));
    texts.push_back("shift+shift+" + std::string(key));
    texts.push_back(std::string(key) + "+ctrl");
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const bool parsed = ParseShortcut(text).has_value();
    base::Status valid = ValidateSetting("hotkey", text);
    // Equality catches a difference in either direction: a hotkey that can be saved but not
    // parsed, or one that parses but cannot be saved.
    EXPECT_EQ(valid.has_value(), parsed);
    // An error exists only for a refused text, and each refusal must carry the ErrInvalidSetting
    // identity.
    if (!valid) {
      EXPECT_TRUE(valid.error().Is(ErrInvalidSetting));
    }
  }
}

// The maps are compared whole, so an added, removed or changed default fails until this list is
// updated.
TEST(DefaultSettingsTest, HoldsExactlyTheBuiltInDefaults) {
  EXPECT_EQ(DefaultSettings(), (std::map<std::string, std::string>{
                                   {"hotkey", "ctrl+shift+z"},
                                   {"max_history", "5000"},
                                   {"theme", "dark"},
                                   {"start_on_boot", "false"},
                                   {"database_path", ""},
                                   {"poll_interval_ms", "500"},
                                   {"auto_paste", "false"},
                                   {"popup_mouse_tracking", "true"},
                                   {"vim_navigation", "false"},
                                   {"recording_paused", "false"},
                                   {"ignored_apps", std::string(kDefaultIgnoredApps)},
                                   {"max_age_days", "0"},
                               }));
  // Every default passes its own rule.
  for (const auto& [key, value] : DefaultSettings()) {
    // Guards against a default the rules would refuse, for instance after a limit is tightened.
    // The empty database_path and the max_age_days of 0 are legal values, not gaps.
    EXPECT_THAT(ValidateSetting(key, value), IsOk()) << key;
  }
}

}  // namespace
}  // namespace vellumix::domain
