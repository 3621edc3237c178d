// The auto-paste task without widgets: which steps run in which order for the recorded window,
// the shortcut suspended around the key stroke and registered again afterwards, and what the
// user is told when a step fails.

#include "ui/paste/paste_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/wait_for.h"

namespace vellumix::ui {
namespace {

using ::testing::ElementsAreArray;
using ::vellumix::testing::WaitUntil;

// Records what the task does, in order, in one list shared by the fake steps and the fake
// hotkey manager.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> g(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> g(mu_);
    return entries_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> entries_;
};

class FakeHotkeys : public hotkeys::HotkeyManager {
 public:
  explicit FakeHotkeys(Journal& journal) : journal_(journal) {}
  base::Status Close() override { return base::Ok(); }
  base::Status Register(const hotkeys::Shortcut& s, hotkeys::Callback) override {
    std::lock_guard<std::mutex> g(mu_);
    if (!registered_.insert(s.Raw).second) return hotkeys::ErrAlreadyRegistered;
    journal_.Add("register " + s.Raw);
    return base::Ok();
  }
  base::Status Unregister(const hotkeys::Shortcut& s) override {
    std::lock_guard<std::mutex> g(mu_);
    if (registered_.erase(s.Raw) == 0) return hotkeys::ErrNotRegistered;
    journal_.Add("unregister " + s.Raw);
    return base::Ok();
  }

 private:
  Journal& journal_;
  std::mutex mu_;
  std::set<std::string> registered_;
};

// Waits until the group's tasks (the shortcut's restore) have returned by themselves: cancelling
// them would skip the restore under test. Bounded, so that a restore that never ends fails.
::testing::AssertionResult waitUntilIdle(const base::TaskGroup& tasks) {
  return WaitUntil([&] { return tasks.Running() == 0; }, std::chrono::seconds(10),
                   [&] { return std::to_string(tasks.Running()) + " tasks running"; });
}

// Steps that write what they are asked into `journal`; activation and key stroke fail with the
// given messages when these are not empty.
PasteSteps recordingSteps(Journal& journal, std::string activateErr = {},
                          std::string pasteErr = {}) {
  PasteSteps steps;
  steps.activate = [&journal, activateErr](const std::string& id) -> base::Status {
    journal.Add("activate " + id);
    if (!activateErr.empty()) return base::Error(activateErr);
    return base::Ok();
  };
  steps.paste = [&journal, pasteErr](const std::string& id, PasteKind kind,
                                     const std::string& /*text*/) -> base::Status {
    journal.Add("paste " + id + (kind == PasteKind::Image ? " image" : " text"));
    if (!pasteErr.empty()) return base::Error(pasteErr);
    return base::Ok();
  };
  steps.notify = [&journal](const std::string& body) { journal.Add("notify " + body); };
  return steps;
}

TEST(PasteTaskTest, StepsFollowTheRecordedWindowTheHookAndTheFailures) {
  struct Case {
    const char* name;
    const char* previous;     // the recorded window, "" for none
    bool image;               // an image clip rather than a text
    bool hook;                // the popup's shortcut is given (and registered)
    const char* activateErr;  // activation fails with this, "" when it works
    const char* pasteErr;     // the key stroke fails with this, "" when it works
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"recorded window, shortcut suspended and restored",
       "42",
       false,
       true,
       "",
       "",
       {"activate 42", "unregister ctrl+shift+v", "paste 42 text", "register ctrl+shift+v"}},
      {"no recorded window, no shortcut", "", false, false, "", "", {"paste  text"}},
      {"an image is pasted as one", "7", true, false, "", "", {"activate 7", "paste 7 image"}},
      {"a failed activation is told and the key stroke still sent",
       "42",
       false,
       true,
       "focus: activate window: exit status 1",
       "",
       {"activate 42",
        "notify auto-paste: could not reactivate previous window: focus: activate window: exit "
        "status 1",
        "unregister ctrl+shift+v", "paste 42 text", "register ctrl+shift+v"}},
      {"a failed key stroke is told and the shortcut still restored",
       "42",
       false,
       true,
       "",
       "autopaste: xdotool: exit status 1",
       {"activate 42", "unregister ctrl+shift+v", "paste 42 text",
        "notify autopaste: xdotool: exit status 1", "register ctrl+shift+v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeHotkeys manager(journal);
    PasteHotkeyHook hook;
    if (c.hook) {
      hook.shortcut = hotkeys::ParseShortcut("ctrl+shift+v").value();
      hook.handler = [] {};
      hook.manager = &manager;
      ASSERT_TRUE(manager.Register(hook.shortcut, hook.handler).has_value());
    }
    const PasteSteps steps = recordingSteps(journal, c.activateErr, c.pasteErr);
    domain::Clip clip;
    clip.Type = c.image ? domain::ClipType::Image() : domain::ClipType::Text();

    base::TaskGroup tasks;
    RunPasteTask(base::Context::Background(), clip, c.previous, hook, steps, tasks);
    ASSERT_TRUE(waitUntilIdle(tasks));
    // The setup's own registration is not part of the story.
    std::vector<std::string> entries = journal.Entries();
    if (c.hook) entries.erase(entries.begin());
    EXPECT_THAT(entries, ElementsAreArray(c.want));
  }
}

// A shortcut that cannot be suspended (it was not registered) is not registered afterwards
// either: the restore would otherwise take over a grab the popup no longer holds.
TEST(PasteTaskTest, AShortcutThatCouldNotBeSuspendedIsNotRestored) {
  Journal journal;
  FakeHotkeys manager(journal);
  PasteHotkeyHook hook{&manager, hotkeys::ParseShortcut("ctrl+alt+v").value(), [] {}};
  const PasteSteps steps = recordingSteps(journal);
  base::TaskGroup tasks;
  RunPasteTask(base::Context::Background(), domain::Clip{}, "9", hook, steps, tasks);
  ASSERT_TRUE(waitUntilIdle(tasks));
  EXPECT_THAT(journal.Entries(), ElementsAreArray({"activate 9", "paste 9 text"}));
}

// A task whose context has ended (the popup is going away) sends nothing and suspends nothing.
TEST(PasteTaskTest, AnEndedContextSendsNothing) {
  Journal journal;
  FakeHotkeys manager(journal);
  PasteHotkeyHook hook{&manager, hotkeys::ParseShortcut("ctrl+shift+v").value(), [] {}};
  ASSERT_TRUE(manager.Register(hook.shortcut, hook.handler).has_value());
  const PasteSteps steps = recordingSteps(journal);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  base::TaskGroup tasks;
  RunPasteTask(ctx, domain::Clip{}, "", hook, steps, tasks);
  ASSERT_TRUE(waitUntilIdle(tasks));
  EXPECT_THAT(journal.Entries(), ElementsAreArray({"register ctrl+shift+v"}));
}

}  // namespace
}  // namespace vellumix::ui
