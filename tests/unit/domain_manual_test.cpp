// The manual page's SETTINGS section against the settings the program knows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "domain/settings_rules.h"

namespace vellumix::domain {
namespace {

// Each tag of the SETTINGS section (".TP" then ".B key") with the lines of its paragraph, joined
// by line breaks, in the order of the page.
std::vector<std::pair<std::string, std::string>> documentedSettings(const std::string& page) {
  std::vector<std::pair<std::string, std::string>> settings;
  std::istringstream in(page);
  std::string line;
  bool inSection = false;
  bool tagNext = false;
  while (std::getline(in, line)) {
    if (line.starts_with(".SH ")) {
      inSection = line == ".SH SETTINGS";
      tagNext = false;
      continue;
    }
    if (!inSection) continue;
    if (line == ".TP") {
      tagNext = true;
      continue;
    }
    if (tagNext && line.starts_with(".B ")) {
      settings.emplace_back(line.substr(3), "");
    } else if (!settings.empty()) {
      std::string& text = settings.back().second;
      if (!text.empty()) text += "\n";
      text += line;
    }
    tagNext = false;
  }
  return settings;
}

std::string manualPage() {
  const char* source = std::getenv("VX_SOURCE_DIR");
  EXPECT_NE(source, nullptr);
  if (source == nullptr) return "";
  const auto page = base::ReadFile(std::string(source) + "/packaging/vellumix.1.in");
  EXPECT_TRUE(page.has_value());
  return page.value_or("");
}

// The page's SETTINGS section is the settings table's: the settings the user sees, in the
// table's order, each with the table's text word for word. Editing one without the other fails
// here.
TEST(ManualPage, TheSettingsSectionIsTheSettingsTable) {
  std::vector<std::pair<std::string, std::string>> want;
  for (const SettingInfo& info : SettingTable()) {
    if (info.shown) want.emplace_back(std::string(info.key), std::string(info.manual));
  }
  EXPECT_EQ(documentedSettings(manualPage()), want);
}

// The table's own texts say what its typed columns hold: the default (for the shortcut, the value
// a fresh database holds) and an integer's range.
TEST(SettingTable, TextsAgreeWithTheColumns) {
  for (const SettingInfo& info : SettingTable()) {
    SCOPED_TRACE(std::string(info.key));
    EXPECT_EQ(FindSetting(info.key), &info);
    EXPECT_EQ(DefaultSettings().at(std::string(info.key)), info.builtInDefault);
    EXPECT_TRUE(ValidateSetting(info.key, info.builtInDefault).has_value());
    if (info.seeded != nullptr) {
      EXPECT_TRUE(ValidateSetting(info.key, info.seeded).has_value());
    }
    if (!info.shown) continue;
    const std::string manual(info.manual);
    switch (info.type) {
      case SettingType::Shortcut:
        EXPECT_THAT(manual, ::testing::HasSubstr(std::string("A fresh database holds ") +
                                                 info.seeded + "."));
        break;
      case SettingType::Integer:
        EXPECT_THAT(manual,
                    ::testing::HasSubstr(fmt::format("An integer from {} to {}; default {}.",
                                                     info.min, info.max, info.builtInDefault)));
        break;
      default:
        EXPECT_THAT(manual,
                    ::testing::HasSubstr("default " + std::string(info.builtInDefault) + "."));
    }
    if (info.type == SettingType::Integer && !info.hint.empty() &&
        info.hint.find("Minimum") != std::string_view::npos) {
      EXPECT_THAT(std::string(info.hint),
                  ::testing::HasSubstr(fmt::format("Minimum is {} ", info.min)));
    }
  }
  EXPECT_EQ(DefaultSettings().size(), SettingTable().size());
  EXPECT_FALSE(FindSetting(kDatabasePath)->shown);
}

// Each "An integer from A to B" of the page holds: A and B are accepted, A-1 and B+1 are not.
TEST(ManualPage, IntegerRangesAreTheOnesValidationApplies) {
  int ranges = 0;
  for (const auto& [key, text] : documentedSettings(manualPage())) {
    long long low = 0;
    long long high = 0;
    std::string flat = text;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    const auto at = flat.find("An integer from ");
    if (at == std::string::npos) continue;
    ASSERT_EQ(std::sscanf(flat.c_str() + at, "An integer from %lld to %lld", &low, &high), 2)
        << key;
    ++ranges;
    SCOPED_TRACE(key);
    EXPECT_TRUE(ValidateSetting(key, std::to_string(low)).has_value());
    EXPECT_TRUE(ValidateSetting(key, std::to_string(high)).has_value());
    EXPECT_FALSE(ValidateSetting(key, std::to_string(low - 1)).has_value());
    EXPECT_FALSE(ValidateSetting(key, std::to_string(high + 1)).has_value());
  }
  EXPECT_EQ(ranges, 3) << "max_history, poll_interval_ms and max_age_days are the integer settings";
}

}  // namespace
}  // namespace vellumix::domain
