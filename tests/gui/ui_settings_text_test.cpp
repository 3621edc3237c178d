/*
 * Checks the texts that tell the user why a setting was refused and how much history is stored,
 * without building a window. Refusals come from the real domain::CheckSetting and are passed on to
 * the formatting functions, so a change to a rule's wording or limit shows up here as well as a
 * change in the formatting. The expected strings are compared whole, punctuation and digit
 * grouping included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/settings_rules.h"
#include "ui/settings_text.h"

namespace vellumix::ui {
namespace {

TEST(FriendlyRule, UpperCasesAndCutsAtEightyBytes) {
  // Lengths count UTF-8 bytes. In the 79 'A' case "é" takes bytes 80 and 81, so a cut at 80 would
  // split it and the text falls back to 79 bytes. The ellipsis comes on top of the limit, and a
  // text of exactly 80 bytes stays whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hotkey must not be empty", "Hotkey must not be empty"},
      {"must be true or false", "Must be true or false"},
      {"\"quoted", "\"quoted"},
      {"", ""},
      // At most 80 bytes, never half a character, then the ellipsis.
      {std::string(79, 'A') + "é" + "tail", std::string(79, 'A') + "…"},
      {std::string(80, 'B') + "c", std::string(80, 'B') + "…"},
      {std::string(80, 'D'), std::string(80, 'D')},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(friendlyRule(in), want);
  }
}

// The warning comes from the refusal's rule, never from taking its error text apart: a value
// holding a quote and a colon (which the error quotes with a backslash) reads as any other.
TEST(FriendlyRule, ReadsWellForEveryShortcutRule) {
  // Only '+' separates segments: the value with a quote but no '+' is a single segment and lacks a
  // modifier, while "x\": y+v" gets as far as the modifier lookup. Capitals are refused here
  // because the check itself does not lower-case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ctrl", "Hotkey must have at least one modifier and one key (e.g. ctrl+v)"},
      {"ctrl++v", "Hotkey contains empty segment (check for trailing/double '+')"},
      {"Ctrl+v", "Hotkey must be lowercase"},
      {"hyper+v", "Unknown modifier \"hyper\" (known: ctrl, shift, alt, super)"},
      {"a\": b", "Hotkey must have at least one modifier and one key (e.g. ctrl+v)"},
      {"x\": y+v", "Unknown modifier \"x\\\": y\" (known: ctrl, shift, alt, super)"},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    auto checked = domain::CheckSetting("hotkey", value);
    // An accepted value has no error to read, so the test must stop here instead of going on to
    // error().
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(friendlyRule(checked.error().rule), want);
    EXPECT_EQ(settingProblemText(checked.error()), want);
  }
}

// Every way the window's values can be refused, said with the window's own row labels.
TEST(SettingProblemText, SaysEveryRefusalWithTheRowsLabel) {
  struct Case {
    const char* key;
    const char* value;
    std::string shown;
  };
  // Numbers too long for 64 bits are still reported by the limit they pass, high or low according
  // to sign; "5.5", "1e3" and "7d" count as no whole number at all.
  const std::vector<Case> cases = {
      {"hotkey", "ctrl", "Hotkey must have at least one modifier and one key (e.g. ctrl+v)"},
      {"hotkey", "", "Hotkey must not be empty"},
      {"max_history", "-5", "Max history must be at least 1"},
      {"max_history", "0", "Max history must be at least 1"},
      {"max_history", "1000001", "Max history must be at most 1,000,000"},
      {"max_history", "99999999999999999999", "Max history must be at most 1,000,000"},
      {"max_history", "-99999999999999999999", "Max history must be at least 1"},
      {"max_history", "lots", "Max history must be a whole number from 1 to 1,000,000"},
      {"max_history", "", "Max history must be a whole number from 1 to 1,000,000"},
      {"max_history", "5.5", "Max history must be a whole number from 1 to 1,000,000"},
      {"poll_interval_ms", "50", "Poll interval (ms) must be at least 100"},
      {"poll_interval_ms", "60001", "Poll interval (ms) must be at most 60,000"},
      {"poll_interval_ms", "1e3", "Poll interval (ms) must be a whole number from 100 to 60,000"},
      {"max_age_days", "-1", "Forget after (days) must be at least 0"},
      {"max_age_days", "3651", "Forget after (days) must be at most 3,650"},
      {"max_age_days", "7d", "Forget after (days) must be a whole number from 0 to 3,650"},
      {"theme", "", "Theme must be dark, light or system"},
      {"theme", "Dark", "Theme must be dark, light or system"},
      {"start_on_boot", "yes", "Start on boot must be on or off"},
      {"auto_paste", "yes", "Auto paste must be on or off"},
      {"popup_mouse_tracking", "1", "Popup placement must be on or off"},
      {"vim_navigation", "", "Keyboard navigation must be on or off"},
      {"ignored_apps", "keepass2,,seahorse",
       "Ignored applications has an empty name: check for a doubled or trailing comma"},
      {"ignored_apps", "a\tb", "Ignored applications must not hold control characters"},
      {"colour", "red", "Unknown setting \"colour\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    auto checked = domain::CheckSetting(c.key, c.value);
    ASSERT_FALSE(checked.has_value());
    const std::string shown = settingProblemText(checked.error());
    EXPECT_EQ(shown, c.shown);
    // Never the internal key or the store's prefixes.
    EXPECT_EQ(shown.find("settings:"), std::string::npos);
    // An unknown key has no row label, so its message has to quote the key. For the others the
    // search is case-sensitive: "Theme" passes where "theme" would fail.
    if (std::string_view(c.key) != "colour") {
      EXPECT_EQ(shown.find(c.key), std::string::npos);
    }
  }
}

// The counts are text, images and pinned. Pins are a share of the clips, not an addition: {3, 0,
// 3} is three texts, all pinned. With no clips the pin count is ignored.
TEST(StatsText, PartsPluralAndPins) {
  EXPECT_EQ(statsText({0, 0, 0}), "No history yet.");
  EXPECT_EQ(statsText({0, 0, 5}), "No history yet.");
  EXPECT_EQ(statsText({1, 0, 0}), "1 text");
  EXPECT_EQ(statsText({0, 1, 0}), "1 image");
  EXPECT_EQ(statsText({0, 2, 0}), "2 images");
  EXPECT_EQ(statsText({1234, 1, 3}), "1,234 text, 1 image · 3 pinned");
  EXPECT_EQ(statsText({3, 0, 3}), "3 text · 3 pinned");
}

}  // namespace
}  // namespace vellumix::ui
