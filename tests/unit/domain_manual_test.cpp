// The manual page's SETTINGS section against the settings the program knows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/fs.h"
#include "domain/settings_rules.h"

namespace vellumix::domain {
namespace {

// Each tag of the SETTINGS section (".TP" then ".B key") with the text of its paragraph.
std::map<std::string, std::string> documentedSettings(const std::string& page) {
  std::map<std::string, std::string> settings;
  std::istringstream in(page);
  std::string line;
  bool inSection = false;
  bool tagNext = false;
  std::string current;
  while (std::getline(in, line)) {
    if (line.starts_with(".SH ")) {
      inSection = line == ".SH SETTINGS";
      current.clear();
      continue;
    }
    if (!inSection) continue;
    if (line == ".TP") {
      tagNext = true;
      continue;
    }
    if (tagNext && line.starts_with(".B ")) {
      current = line.substr(3);
      settings[current];
    } else if (!current.empty()) {
      settings[current] += line + " ";
    }
    tagNext = false;
  }
  return settings;
}

TEST(ManualPage, DocumentsEverySettingWithItsDefault) {
  const char* source = std::getenv("VX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const auto page = base::ReadFile(std::string(source) + "/packaging/vellumix.1.in");
  ASSERT_TRUE(page.has_value());
  const std::map<std::string, std::string> documented = documentedSettings(*page);

  std::set<std::string> keys;
  for (const auto& [key, value] : DefaultSettings()) keys.insert(key);
  std::set<std::string> tags;
  for (const auto& [tag, text] : documented) tags.insert(tag);
  EXPECT_EQ(tags, keys);

  for (const auto& [key, value] : DefaultSettings()) {
    // The hotkey's row is seeded with another value than its built-in default, and
    // database_path has none to speak of.
    if (key == "hotkey" || key == "database_path" || !documented.contains(key)) continue;
    EXPECT_THAT(documented.at(key), ::testing::HasSubstr("default " + value + "."))
        << "setting " << key;
  }
}

// Each "An integer from A to B" of the page holds: A and B are accepted, A-1 and B+1 are not.
TEST(ManualPage, IntegerRangesAreTheOnesValidationApplies) {
  const char* source = std::getenv("VX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const auto page = base::ReadFile(std::string(source) + "/packaging/vellumix.1.in");
  ASSERT_TRUE(page.has_value());
  int ranges = 0;
  for (const auto& [key, text] : documentedSettings(*page)) {
    long long low = 0;
    long long high = 0;
    const auto at = text.find("An integer from ");
    if (at == std::string::npos) continue;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "An integer from %lld to %lld", &low, &high), 2)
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
