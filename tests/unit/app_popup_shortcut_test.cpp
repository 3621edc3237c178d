/*
 * Checks how PopupShortcut grabs, moves and keeps a shortcut when registrations succeed or are
 * refused, and which texts NoticeFor makes from the outcome. An in-memory manager takes the place
 * of real grabs: a test marks combinations as held elsewhere, calls Start and then perhaps Change,
 * and compares the manager's grabs with what the shortcut object reports. Start comes first
 * because Change works from whatever grab, or lack of one, Start left behind. Callbacks given to
 * the object write into the fixture, so presses, hook calls and log lines can be read back
 * afterwards.
 */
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
  // Drops this manager's own grabs but keeps heldElsewhere, since those combinations belong to
  // another client.
  base::Status Close() override {
    std::lock_guard<std::mutex> g(mu);
    grabbed.clear();
    return base::Ok();
  }
  base::Status Register(const hotkeys::Shortcut& s, hotkeys::Callback cb) override {
    std::lock_guard<std::mutex> g(mu);
    // The test for a foreign holder comes first, so a combination in both containers reports
    // ErrShortcutTaken, not ErrAlreadyRegistered.
    if (heldElsewhere.count(s.Raw) != 0) {
      return base::Error(hotkeys::ErrShortcutTaken)
          .WithMessage("hotkeys: register \"" + s.Raw + "\": combination held by another client");
    }
    // A second registration of the same text is refused instead of replacing the callback, so a
    // grab must be released before it can be taken again.
    if (grabbed.count(s.Raw) != 0) return base::Error(hotkeys::ErrAlreadyRegistered);
    grabbed[s.Raw] = std::move(cb);
    return base::Ok();
  }
  base::Status Unregister(const hotkeys::Shortcut& s) override {
    std::lock_guard<std::mutex> g(mu);
    // erase returns the number of entries removed, so 0 means the combination was never grabbed or
    // was already released.
    if (grabbed.erase(s.Raw) == 0) return base::Error(hotkeys::ErrNotRegistered);
    return base::Ok();
  }
  // Returns the texts in the map's sorted order, not in order of registration; a test expecting
  // several grabs has to list them sorted.
  std::vector<std::string> Grabbed() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> out;
    for (const auto& [raw, cb] : grabbed) out.push_back(raw);
    return out;
  }
  // Presses a grabbed combination; false when nothing is grabbed for it.
  bool Press(const std::string& raw) {
    // The callback is copied under the lock and called after it is released. std::mutex is not
    // recursive, so a callback that registers or unregisters through this manager would otherwise
    // deadlock.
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

  // The methods take this lock for both containers. Tests write heldElsewhere directly without it,
  // which holds only while no other thread uses the manager.
  std::mutex mu;
  std::set<std::string> heldElsewhere;
  std::map<std::string, hotkeys::Callback> grabbed;
};

class PopupShortcutTest : public ::testing::Test {
 protected:
  // Text that does not parse still yields a Shortcut, with only Raw filled in, so a test can hand
  // an invalid combination such as "ctrl++v" to Change and see it refused there.
  hotkeys::Shortcut parse(const std::string& text) {
    auto s = hotkeys::ParseShortcut(text);
    if (s) return *s;
    hotkeys::Shortcut raw;
    raw.Raw = text;
    return raw;
  }

  // The members below are declared before shortcut_ on purpose: its callbacks write to them and it
  // refers to manager_, and members are destroyed in reverse order, so they outlive it.
  FakeManager manager_;
  int shows_ = 0;
  std::vector<std::string> hooked_;  // the Raw text of every hook handed to the popup
  std::vector<std::string> lines_;
  PopupShortcut shortcut_{
      manager_, [this] { ++shows_; },
      [this](hotkeys::HotkeyManager* m, hotkeys::Shortcut s, hotkeys::Callback cb) {
        // Each hook call must carry the same manager that holds the grab and a callback that can
        // be called.
        EXPECT_EQ(m, &manager_);
        EXPECT_TRUE(cb);
        hooked_.push_back(s.Raw);
      },
      std::make_shared<base::Logger>(base::Level::Debug,
                                     [this](std::string_view l) { lines_.emplace_back(l); }),
      "ctrl+shift+z"};
};

TEST_F(PopupShortcutTest, ChangeMovesTheGrabAndTheHook) {
  ASSERT_TRUE(shortcut_.Start("ctrl+shift+v").wanted.has_value());
  ASSERT_TRUE(shortcut_.Change(parse("ctrl+alt+h")).has_value());
  EXPECT_THAT(manager_.Grabbed(), ElementsAre("ctrl+alt+h"));
  EXPECT_EQ(shortcut_.Current(), "ctrl+alt+h");
  // One hook call comes from Start and one from Change, in that order.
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
  // Only the first case is refused by the manager; the second fails because its text is no valid
  // shortcut.
  manager_.heldElsewhere.insert("ctrl+alt+h");
  ASSERT_TRUE(shortcut_.Start("ctrl+shift+v").wanted.has_value());
  for (const Case& c : cases) {
    // Clears the hook calls of Start and of the previous round, so the check below sees only what
    // this Change handed over.
    hooked_.clear();
    base::Status st = shortcut_.Change(parse(c.raw));
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_THAT(st.error().Message(), HasSubstr(c.error)) << c.name;
    EXPECT_THAT(manager_.Grabbed(), ElementsAre("ctrl+shift+v")) << c.name;
    EXPECT_EQ(shortcut_.Current(), "ctrl+shift+v") << c.name;
    // The popup suspends the shortcut that is really grabbed around a paste.
    EXPECT_THAT(hooked_, ElementsAre("ctrl+shift+v")) << c.name;
  }
  // The press shows that the old grab still has a working callback after two refusals, not just an
  // entry in the map.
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
  EXPECT_FALSE(shortcut_.Start("ctrl+shift+v").wanted.has_value());
  // Frees the start shortcut before the change. If Change tried to take it back, the grab would
  // now succeed and show up in Grabbed, so the empty result proves that no attempt was made.
  manager_.heldElsewhere = {"ctrl+alt+h"};
  EXPECT_FALSE(shortcut_.Change(parse("ctrl+alt+h")).has_value());
  EXPECT_THAT(manager_.Grabbed(), ::testing::IsEmpty());
  // Current keeps the text given to Start although nothing is grabbed for it.
  EXPECT_EQ(shortcut_.Current(), "ctrl+shift+v");
}

// A stored shortcut that cannot be registered falls back, in order, to the first fallback that
// can; with none left, nothing is grabbed and the stored text stays current.
TEST_F(PopupShortcutTest, StartFallsBackToTheFirstShortcutThatRegisters) {
  struct Case {
    std::string name;
    std::string stored;
    std::set<std::string> held;
    std::string inForce;  // empty: nothing registered
  };
  const std::vector<Case> cases = {
      {"stored free", "ctrl+alt+h", {}, "ctrl+alt+h"},
      {"stored taken", "ctrl+alt+h", {"ctrl+alt+h"}, "ctrl+shift+v"},
      {"stored not a shortcut", "ctrl+ctrl+v", {}, "ctrl+shift+v"},
      {"stored is the taken default", "ctrl+shift+v", {"ctrl+shift+v"}, "ctrl+shift+z"},
      {"all taken", "ctrl+alt+h", {"ctrl+alt+h", "ctrl+shift+v", "ctrl+shift+z"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh manager for each case keeps grabs and held combinations from leaking into the next.
    FakeManager manager;
    manager.heldElsewhere = c.held;
    PopupShortcut shortcut(
        manager, [] {}, {}, nullptr, "ctrl+shift+z");
    // In the "stored is the taken default" case the first fallback equals the stored text and is
    // held as well, so the search has to go on to "ctrl+shift+z".
    const PopupShortcut::Started started =
        shortcut.Start(c.stored, {"ctrl+shift+v", "ctrl+shift+z"});
    // wanted reports on the stored shortcut alone: it is an error even when a fallback was
    // registered, and inForce then names that fallback.
    EXPECT_EQ(started.wanted.has_value(), c.inForce == c.stored);
    EXPECT_EQ(started.inForce, c.inForce);
    EXPECT_EQ(shortcut.Registered(), !c.inForce.empty());
    // With "ctrl+alt+h" stored and everything taken, inForce is empty and Current stays
    // "ctrl+alt+h"; with only that one taken, Current becomes "ctrl+shift+v".
    EXPECT_EQ(shortcut.Current(), c.inForce.empty() ? c.stored : c.inForce);
    if (c.inForce.empty()) {
      EXPECT_THAT(manager.Grabbed(), ::testing::IsEmpty());
    } else {
      EXPECT_THAT(manager.Grabbed(), ElementsAre(c.inForce));
    }
  }
}

// After a fallback, a change moves the grab from the fallback, and a change after a start that
// found nothing registers the new one without releasing anything.
TEST_F(PopupShortcutTest, ChangeAfterAFallbackMovesTheFallbacksGrab) {
  manager_.heldElsewhere = {"ctrl+alt+h"};
  ASSERT_EQ(shortcut_.Start("ctrl+alt+h", {"ctrl+shift+v"}).inForce, "ctrl+shift+v");
  ASSERT_TRUE(shortcut_.Change(parse("ctrl+alt+j")).has_value());
  EXPECT_THAT(manager_.Grabbed(), ElementsAre("ctrl+alt+j"));
  EXPECT_TRUE(shortcut_.Registered());
}

TEST(NoticeForTest, SaysWhichShortcutIsTakenAndWhatIsInForce) {
  // why and inForce are the two inputs of a Started: the kind of error picks the reason in the
  // text, and an empty inForce picks the ending that says no shortcut is left.
  struct Case {
    std::string wanted;
    base::Status why;
    std::string inForce;
    std::string body;
    std::string tooltip;
  };
  // The last case carries an error of neither known kind, so it gets the general "cannot be
  // registered" wording, and the error's own message stays out of the notice.
  const std::vector<Case> cases = {
      {"ctrl+alt+h", base::Error(hotkeys::ErrShortcutTaken), "ctrl+shift+v",
       "Ctrl+Alt+H is taken by another program. Vellumix uses Ctrl+Shift+V instead; choose "
       "another shortcut in Settings.",
       "Shortcut Ctrl+Alt+H is taken by another program: using Ctrl+Shift+V"},
      {"ctrl+shift+v", base::Error(hotkeys::ErrShortcutTaken), "",
       "Ctrl+Shift+V is taken by another program. Vellumix has no shortcut now: open the history "
       "from the tray icon, or choose another shortcut in Settings.",
       "Shortcut Ctrl+Shift+V is taken by another program: no shortcut"},
      {"ctrl+ctrl+v", base::Error(hotkeys::ErrInvalidShortcut), "ctrl+shift+v",
       "Ctrl+Ctrl+V is not a valid shortcut. Vellumix uses Ctrl+Shift+V instead; choose another "
       "shortcut in Settings.",
       "Shortcut Ctrl+Ctrl+V is not a valid shortcut: using Ctrl+Shift+V"},
      {"alt+f5", base::Error("no key on this keyboard produces keysym 0xffc2"), "ctrl+shift+v",
       "Alt+F5 cannot be registered. Vellumix uses Ctrl+Shift+V instead; choose another shortcut "
       "in Settings.",
       "Shortcut Alt+F5 cannot be registered: using Ctrl+Shift+V"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    auto notice = NoticeFor(c.wanted, PopupShortcut::Started{c.why, c.inForce});
    // Must be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "Vellumix — shortcut not available");
    EXPECT_EQ(notice->body, c.body);
    EXPECT_EQ(notice->tooltipLine, c.tooltip);
  }
  // When the wanted shortcut registered there is nothing to report, so no notice is made.
  EXPECT_FALSE(NoticeFor("ctrl+alt+h", PopupShortcut::Started{base::Ok(), "ctrl+alt+h"}));
}

}  // namespace
}  // namespace vellumix::app
