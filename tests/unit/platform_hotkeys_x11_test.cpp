// The X11 manager against a private Xvfb, with key presses sent by xdotool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "base/process.h"
#include "platform/hotkeys/manager.h"
#include "support/display_required.h"
#include "support/matchers.h"
#include "support/xvfb.h"

namespace vellumix::hotkeys {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vellumix::testing::ErrorIs;
using vellumix::testing::ErrorMessage;
using vellumix::testing::IsOk;
using namespace std::chrono_literals;

// Counts callback runs; waits for a number of them with a bound.
class PressCounter {
 public:
  hotkeys::Callback Fn() {
    return [this] {
      std::lock_guard<std::mutex> g(mu_);
      ++count_;
      cv_.notify_all();
    };
  }
  bool WaitFor(int n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
  }
  int Count() {
    std::lock_guard<std::mutex> g(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

class LogLines {
 public:
  std::shared_ptr<base::Logger> Logger() {
    return std::make_shared<base::Logger>(base::Level::Debug, [this](std::string_view line) {
      std::lock_guard<std::mutex> g(mu_);
      lines_.emplace_back(line);
    });
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

Shortcut parse(const std::string& text) {
  auto sc = ParseShortcut(text);
  EXPECT_TRUE(sc.has_value());
  return *sc;
}

class X11ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Ok()) {
      VX_SKIP_WITHOUT_DISPLAY(x_.Problem());
    }
    if (!base::LookPath("xdotool")) {
      VX_SKIP_WITHOUT_DISPLAY("xdotool is not installed");
    }
    mgr_ = NewX11Manager(log_.Logger(), x_.Display());
  }
  void TearDown() override {
    if (mgr_) {
      EXPECT_THAT(mgr_->Close(), IsOk());
    }
  }

  void Key(const std::string& keys) {
    base::RunOptions opts;
    opts.env = {"DISPLAY=" + x_.Display()};
    opts.timeout = 10s;
    auto out = base::Run("xdotool", {"key", keys}, opts);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    ASSERT_TRUE(out->Success()) << out->err;
  }

  // The server's current modifier and lock state, as a key event would carry it.
  std::uint16_t ModifierState() {
    xcb_connection_t* c = xcb_connect(x_.Display().c_str(), nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, s->root), nullptr);
    std::uint16_t mask = reply != nullptr ? reply->mask : 0;
    free(reply);
    xcb_disconnect(c);
    return mask;
  }

  testing::XvfbServer x_;
  LogLines log_;
  std::unique_ptr<HotkeyManager> mgr_;
};

TEST_F(X11ManagerTest, EachPressRunsTheCallback) {
  PressCounter presses;
  ASSERT_THAT(mgr_->Register(parse("ctrl+shift+v"), presses.Fn()), IsOk());
  EXPECT_TRUE(log_.Has("msg=\"hotkey registered\" shortcut=ctrl+shift+v"));
  Key("ctrl+shift+v");
  Key("ctrl+shift+v");
  Key("ctrl+shift+v");
  EXPECT_TRUE(presses.WaitFor(3)) << presses.Count();
  EXPECT_TRUE(log_.Has("msg=\"hotkey fired\" shortcut=ctrl+shift+v"));
}

TEST_F(X11ManagerTest, OtherCombinationsDoNotCallBack) {
  PressCounter presses;
  ASSERT_THAT(mgr_->Register(parse("ctrl+shift+v"), presses.Fn()), IsOk());
  Key("ctrl+v");
  Key("shift+v");
  Key("ctrl+shift+v");
  ASSERT_TRUE(presses.WaitFor(1));
  EXPECT_EQ(presses.Count(), 1);
}

// A lock key left on must not hide the shortcut: the grab covers Caps Lock and Num Lock.
TEST_F(X11ManagerTest, FiresWithLockKeysOn) {
  PressCounter presses;
  ASSERT_THAT(mgr_->Register(parse("alt+f5"), presses.Fn()), IsOk());
  int expected = 0;
  for (const std::string lock : {"Caps_Lock", "Num_Lock"}) {
    SCOPED_TRACE(lock);
    const std::uint16_t before = ModifierState();
    Key(lock);
    ASSERT_NE(ModifierState(), before) << "the lock key did not change the modifier state";
    Key("alt+F5");
    EXPECT_TRUE(presses.WaitFor(++expected));
  }
  // Both locks on at once.
  ASSERT_NE(ModifierState() & XCB_MOD_MASK_LOCK, 0);
  Key("alt+F5");
  EXPECT_TRUE(presses.WaitFor(++expected));
}

TEST_F(X11ManagerTest, CombinationHeldByAnotherClientIsRefused) {
  auto other = NewX11Manager(log_.Logger(), x_.Display());
  PressCounter holder;
  ASSERT_THAT(other->Register(parse("ctrl+alt+h"), holder.Fn()), IsOk());

  PressCounter mine;
  auto st = mgr_->Register(parse("ctrl+alt+h"), mine.Fn());
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Message(), StartsWith("hotkeys: register \"ctrl+alt+h\": grab refused"));
  EXPECT_THAT(st, ErrorIs(ErrShortcutTaken));

  // The refusal leaves no grab behind and the manager usable: the holder still gets the press,
  // and another combination registers.
  ASSERT_THAT(mgr_->Register(parse("ctrl+alt+j"), mine.Fn()), IsOk());
  Key("ctrl+alt+h");
  EXPECT_TRUE(holder.WaitFor(1));
  Key("ctrl+alt+j");
  EXPECT_TRUE(mine.WaitFor(1));
  EXPECT_THAT(mgr_->Unregister(parse("ctrl+alt+h")), ErrorIs(ErrNotRegistered));
  EXPECT_THAT(other->Close(), IsOk());
}

// The grammar and the grab agree: every key name the parser accepts (and so the settings
// validation, which is the parser) is grabbed on a stock keyboard, and a press of it arrives.
TEST_F(X11ManagerTest, EveryKeyNameOfTheGrammarCanBeGrabbed) {
  const std::vector<std::string_view> names = domain::ShortcutKeyNames();
  std::vector<std::string> keys(names.begin(), names.end());
  for (char c = 'a'; c <= 'z'; ++c) keys.emplace_back(1, c);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const Shortcut sc = parse("ctrl+alt+" + key);
    PressCounter presses;
    ASSERT_THAT(mgr_->Register(sc, presses.Fn()), IsOk());
    EXPECT_THAT(mgr_->Unregister(sc), IsOk());
  }
  // A press reaches a few of the newer ones (xdotool names keys by their X keysym names).
  const std::pair<const char*, const char*> pressed[] = {
      {"ctrl+insert", "ctrl+Insert"},
      {"ctrl+page_down", "ctrl+Next"},
      {"ctrl+kp_enter", "ctrl+KP_Enter"},
      {"ctrl+slash", "ctrl+slash"},
  };
  for (const auto& [text, keysDown] : pressed) {
    SCOPED_TRACE(text);
    PressCounter presses;
    ASSERT_THAT(mgr_->Register(parse(text), presses.Fn()), IsOk());
    Key(keysDown);
    EXPECT_TRUE(presses.WaitFor(1));
    EXPECT_THAT(mgr_->Unregister(parse(text)), IsOk());
  }
}

TEST_F(X11ManagerTest, TwoNamesOfOneCombinationCollideInTheServer) {
  PressCounter presses;
  ASSERT_THAT(mgr_->Register(parse("ctrl+v"), presses.Fn()), IsOk());
  auto st = mgr_->Register(parse("control+v"), presses.Fn());
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Message(), StartsWith("hotkeys: register \"control+v\": "));
}

TEST_F(X11ManagerTest, RegistrationIdentityIsTheText) {
  PressCounter presses;
  ASSERT_THAT(mgr_->Register(parse("ctrl+shift+v"), presses.Fn()), IsOk());
  auto again = mgr_->Register(parse("ctrl+shift+v"), presses.Fn());
  EXPECT_THAT(again, ErrorIs(ErrAlreadyRegistered));
  EXPECT_THAT(again, ErrorMessage("hotkeys: shortcut already registered: \"ctrl+shift+v\""));
  auto missing = mgr_->Unregister(parse("alt+1"));
  EXPECT_THAT(missing, ErrorIs(ErrNotRegistered));
  EXPECT_THAT(missing, ErrorMessage("hotkeys: shortcut not registered: \"alt+1\""));
}

TEST_F(X11ManagerTest, UnregisterReleasesAndRegisterWorksAgain) {
  PressCounter presses;
  const Shortcut sc = parse("super+p");
  ASSERT_THAT(mgr_->Register(sc, presses.Fn()), IsOk());
  Key("super+p");
  ASSERT_TRUE(presses.WaitFor(1));

  ASSERT_THAT(mgr_->Unregister(sc), IsOk());
  // The listener has ended by the time Unregister returns.
  EXPECT_TRUE(log_.Has("msg=\"hotkey listener stopped\" shortcut=super+p"));
  EXPECT_TRUE(log_.Has("msg=\"hotkey unregistered\" shortcut=super+p"));
  // The grab is released: another client can take the combination now.
  auto other = NewX11Manager(log_.Logger(), x_.Display());
  PressCounter otherPresses;
  ASSERT_THAT(other->Register(sc, otherPresses.Fn()), IsOk());
  Key("super+p");
  ASSERT_TRUE(otherPresses.WaitFor(1));
  EXPECT_EQ(presses.Count(), 1);
  ASSERT_THAT(other->Close(), IsOk());

  ASSERT_THAT(mgr_->Register(sc, presses.Fn()), IsOk());
  Key("super+p");
  EXPECT_TRUE(presses.WaitFor(2));
}

TEST_F(X11ManagerTest, CloseReleasesEverythingAndCanBeCalledTwice) {
  PressCounter presses;
  ASSERT_THAT(mgr_->Register(parse("ctrl+1"), presses.Fn()), IsOk());
  ASSERT_THAT(mgr_->Register(parse("ctrl+2"), presses.Fn()), IsOk());
  ASSERT_THAT(mgr_->Close(), IsOk());
  EXPECT_TRUE(log_.Has("msg=\"hotkey manager closed\""));
  ASSERT_THAT(mgr_->Close(), IsOk());

  auto other = NewX11Manager(log_.Logger(), x_.Display());
  EXPECT_THAT(other->Register(parse("ctrl+1"), presses.Fn()), IsOk());
  EXPECT_THAT(other->Register(parse("ctrl+2"), presses.Fn()), IsOk());
  EXPECT_THAT(other->Close(), IsOk());
}

// Each press gets a thread of its own: a callback that has not returned yet does not hold back
// the next one.
TEST_F(X11ManagerTest, SlowCallbackDoesNotDelayTheNextPress) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  auto done = std::make_shared<PressCounter>();
  ASSERT_THAT(mgr_->Register(parse("alt+b"),
                             [&, done] {
                               std::unique_lock<std::mutex> lock(mu);
                               ++started;
                               cv.notify_all();
                               cv.wait_for(lock, 10s, [&] { return release; });
                               lock.unlock();
                               done->Fn()();
                             }),
              IsOk());
  Key("alt+b");
  Key("alt+b");
  {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return started == 2; })) << started;
    release = true;
    cv.notify_all();
  }
  // Both callbacks reference this frame; let them finish before it goes away.
  EXPECT_TRUE(done->WaitFor(2));
}

// Shutting down while a press is being handled: Close returns only after the callback has, so
// the window the callback points to may be destroyed next; a registration after Close (a
// shortcut restored late by a paste) is refused instead of starting a new listener.
TEST_F(X11ManagerTest, CloseWaitsForRunningCallbacksAndRefusesLaterRegistrations) {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  std::atomic<bool> finished{false};
  ASSERT_THAT(mgr_->Register(parse("alt+c"),
                             [&] {
                               {
                                 std::lock_guard<std::mutex> g(mu);
                                 started = true;
                               }
                               cv.notify_all();
                               std::this_thread::sleep_for(300ms);
                               finished = true;
                             }),
              IsOk());
  Key("alt+c");
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return started; }));
  }
  ASSERT_THAT(mgr_->Close(), IsOk());
  EXPECT_TRUE(finished) << "Close returned while a callback was still running";

  PressCounter presses;
  EXPECT_THAT(mgr_->Register(parse("alt+c"), presses.Fn()),
              ErrorMessage("hotkeys: manager closed: register \"alt+c\""));
}

TEST(X11ManagerNoServer, RegisterReportsTheUnreachableDisplay) {
  LogLines log;
  auto mgr = NewX11Manager(log.Logger(), ":98765");
  PressCounter presses;
  auto st = mgr->Register(parse("ctrl+shift+v"), presses.Fn());
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Message(),
              StartsWith("hotkeys: register \"ctrl+shift+v\": cannot open display \":98765\""));
  EXPECT_THAT(mgr->Unregister(parse("ctrl+shift+v")), ErrorIs(ErrNotRegistered));
  EXPECT_THAT(mgr->Close(), IsOk());
}

}  // namespace
}  // namespace vellumix::hotkeys
