#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/settings_rules.h"
#include "ui/settings_text.h"

namespace vellumix::ui {
namespace {

TEST(FriendlyHotkeyError, DropsPrefixesAndTheQuotedValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"settings: invalid value: \"ctrl\": hotkey must have at least one modifier and one key "
       "(e.g. ctrl+v)",
       "Hotkey must have at least one modifier and one key (e.g. ctrl+v)"},
      // The store's Set prefix around the same message.
      {"settings: set \"hotkey\"=\"v\": settings: invalid value: \"v\": hotkey must not be empty",
       "Hotkey must not be empty"},
      {"settings: set \"hotkey\"=\"v\": boom", "Boom"},
      {"must be true or false", "Must be true or false"},
      {"\"unterminated", "\"unterminated"},
      {"", ""},
      // At most 80 bytes, never half a character, then the ellipsis.
      {std::string(79, 'A') + "é" + "tail", std::string(79, 'A') + "…"},
      {std::string(80, 'B') + "c", std::string(80, 'B') + "…"},
      {std::string(80, 'D'), std::string(80, 'D')},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(friendlyHotkeyError(in), want);
  }
}

TEST(FriendlyHotkeyError, ReadsWellForEveryShortcutRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ctrl", "Hotkey must have at least one modifier and one key (e.g. ctrl+v)"},
      {"ctrl++v", "Hotkey contains empty segment (check for trailing/double '+')"},
      {"Ctrl+v", "Hotkey must be lowercase"},
      {"hyper+v", "Unknown modifier \"hyper\" (known: ctrl, shift, alt, super)"},
  };
  for (const auto& [value, want] : cases) {
    auto st = domain::ValidateSetting("hotkey", value);
    ASSERT_FALSE(st.has_value()) << value;
    EXPECT_EQ(friendlyHotkeyError(st.error().Message()), want);
  }
}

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
