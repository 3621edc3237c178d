#include "app/popup_shortcut.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vellumix::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A manager whose grabs succeed except for the combinations another client holds.
class FakeManager : public hotkeys::HotkeyManager {
 public:
  base::Status Close() override {
    std::lock_guard<std::mutex> g(mu);
    grabbed.clear();
    return base::Ok();
  }
  base::Status Register(const hotkeys::Shortcut& s, hotkeys::Callback cb) override {
    std::lock_guard<std::mutex> g(mu);
    if (heldElsewhere.count(s.Raw) != 0) {
      return base::Error("hotkeys: register \"" + s.Raw + "\": combination held by another client");
    }
    if (grabbed.count(s.Raw) != 0) return base::Error(hotkeys::ErrAlreadyRegistered);
    grabbed[s.Raw] = std::move(cb);
    return base::Ok();
  }
  base::Status Unregister(const hotkeys::Shortcut& s) override {
    std::lock_guard<std::mutex> g(mu);
    if (grabbed.erase(s.Raw) == 0) return base::Error(hotkeys::ErrNotRegistered);
    return base::Ok();
  }
  std::vector<std::string> Grabbed() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> out;
    for (const auto& [raw, cb] : grabbed) out.push_back(raw);
    return out;
  }
  // Presses a grabbed combination; false when nothing is grabbed for it.
  bool Press(const std::string& raw) {
    hotkeys::Callback cb;
    {
      std::lock_guard<std::mutex> g(mu);
      auto it = grabbed.find(raw);
      if (it == grabbed.end()) return false;
      cb = it->second;
    }
    cb();
    return true;
  }

  std::mutex mu;
  std::set<std::string> heldElsewhere;
  std::map<std::string, hotkeys::Callback> grabbed;
};

class PopupShortcutTest : public ::testing::Test {
 protected:
  hotkeys::Shortcut parse(const std::string& text) {
    auto s = hotkeys::ParseShortcut(text);
    if (s) return *s;
    hotkeys::Shortcut raw;
    raw.Raw = text;
    return raw;
  }

  FakeManager manager_;
  int shows_ = 0;
  std::vector<std::string> hooked_;  // the Raw text of every hook handed to the popup
  std::vector<std::string> lines_;
  PopupShortcut shortcut_{
      manager_, [this] { ++shows_; },
      [this](hotkeys::HotkeyManager* m, hotkeys::Shortcut s, hotkeys::Callback cb) {
        EXPECT_EQ(m, &manager_);
        EXPECT_TRUE(cb);
        hooked_.push_back(s.Raw);
      },
      std::make_shared<base::Logger>(base::Level::Debug,
                                     [this](std::string_view l) { lines_.emplace_back(l); }),
      "ctrl+shift+z"};
};

TEST_F(PopupShortcutTest, ChangeMovesTheGrabAndTheHook) {
  ASSERT_TRUE(shortcut_.Start("ctrl+shift+v").has_value());
  ASSERT_TRUE(shortcut_.Change(parse("ctrl+alt+h")).has_value());
  EXPECT_THAT(manager_.Grabbed(), ElementsAre("ctrl+alt+h"));
  EXPECT_EQ(shortcut_.Current(), "ctrl+alt+h");
  EXPECT_THAT(hooked_, ElementsAre("ctrl+shift+v", "ctrl+alt+h"));
  EXPECT_TRUE(manager_.Press("ctrl+alt+h"));
  EXPECT_EQ(shows_, 1);
}

// A refused new combination gives the error back and leaves the old one grabbed and current.
TEST_F(PopupShortcutTest, RefusedChangeKeepsTheOldShortcut) {
  struct Case {
    std::string name;
    std::string raw;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"held by another client", "ctrl+alt+h", "combination held by another client"},
      {"unparsable", "ctrl++v", "invalid shortcut \"ctrl++v\": hotkeys: invalid shortcut string"},
  };
  manager_.heldElsewhere.insert("ctrl+alt+h");
  ASSERT_TRUE(shortcut_.Start("ctrl+shift+v").has_value());
  for (const Case& c : cases) {
    hooked_.clear();
    base::Status st = shortcut_.Change(parse(c.raw));
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_THAT(st.error().Message(), HasSubstr(c.error)) << c.name;
    EXPECT_THAT(manager_.Grabbed(), ElementsAre("ctrl+shift+v")) << c.name;
    EXPECT_EQ(shortcut_.Current(), "ctrl+shift+v") << c.name;
    // The popup suspends the shortcut that is really grabbed around a paste.
    EXPECT_THAT(hooked_, ElementsAre("ctrl+shift+v")) << c.name;
  }
  EXPECT_TRUE(manager_.Press("ctrl+shift+v"));
  EXPECT_EQ(shows_, 1);
  // A later change starts from the old shortcut and succeeds.
  manager_.heldElsewhere.clear();
  ASSERT_TRUE(shortcut_.Change(parse("ctrl+alt+h")).has_value());
  EXPECT_THAT(manager_.Grabbed(), ElementsAre("ctrl+alt+h"));
}

// When the start-up registration failed there is nothing to take back after a refused change.
TEST_F(PopupShortcutTest, RefusedChangeAfterAFailedStartGrabsNothing) {
  manager_.heldElsewhere = {"ctrl+shift+v", "ctrl+alt+h"};
  EXPECT_FALSE(shortcut_.Start("ctrl+shift+v").has_value());
  manager_.heldElsewhere = {"ctrl+alt+h"};
  EXPECT_FALSE(shortcut_.Change(parse("ctrl+alt+h")).has_value());
  EXPECT_THAT(manager_.Grabbed(), ::testing::IsEmpty());
  EXPECT_EQ(shortcut_.Current(), "ctrl+shift+v");
}

}  // namespace
}  // namespace vellumix::app
