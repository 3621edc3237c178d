// The CLIPBOARD selection in-process, on a private X server: change events and their coalescing,
// reads of targets and data (plain and INCR, with xclip and with tests/x11_owner), size limits,
// owners that never answer or answer nonsense, cancellation; and a window's WM_CLASS.

#include "platform/x11/selection.h"

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <thread>

#include "base/process.h"
#include "platform/x11/window.h"
#include "support/big_text.h"
#include "support/display_required.h"
#include "support/matchers.h"
#include "support/owner_process.h"
#include "support/wait_for.h"
#include "support/xvfb.h"
#include "unit/clipboard_test_support.h"

namespace vellumix::x11 {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::vellumix::testing::BigText;
using ::vellumix::testing::OwnerProcess;
using ::vellumix::testing::ScopedEnv;
using ::vellumix::testing::WaitUntil;
using ::vellumix::testing::XvfbServer;

constexpr std::size_t kMiB = 1024 * 1024;

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Ok()) VX_SKIP_WITHOUT_DISPLAY(x_.Problem());
    display_.emplace("DISPLAY", x_.Display());
    wayland_.emplace("WAYLAND_DISPLAY", "");
    auto sel = Selection::Open();
    ASSERT_TRUE(sel.has_value()) << sel.error().Message();
    sel_ = std::move(*sel);
  }

  // A vx_test_owner that owns the clipboard (it said "ready").
  std::unique_ptr<OwnerProcess> Owner(const std::vector<std::string>& args) {
    auto p = std::make_unique<OwnerProcess>(VX_TEST_OWNER, args);
    EXPECT_TRUE(p->Ok());
    EXPECT_TRUE(p->Ready()) << "vx_test_owner " << args.front() << " did not start";
    return p;
  }

  static void XclipCopy(const std::string& text) {
    base::RunOptions options;
    options.stdinData = text;
    options.timeout = std::chrono::seconds(10);
    auto run = base::Run("xclip", {"-in", "-selection", "clipboard"}, options);
    ASSERT_TRUE(run.has_value() && run->Success());
  }

  // Reads the text until it is `want`: xclip takes the clipboard in a child of its own, a moment
  // after the command returns. Returns the last read's data or error text.
  std::string ReadUntil(const std::string& want) {
    std::string last;
    WaitUntil([&] {
      auto t = sel_->Read(ctx_, "UTF8_STRING", 64 * kMiB);
      last = t ? t->data : t.error().Message();
      return last == want;
    });
    return last;
  }

  static std::optional<base::Clock::time_point> In(std::chrono::milliseconds d) {
    return base::Clock::now() + d;
  }

  base::Context ctx_ = base::Context::Background();
  XvfbServer x_;
  std::optional<ScopedEnv> display_;
  std::optional<ScopedEnv> wayland_;
  std::unique_ptr<Selection> sel_;
};

TEST_F(SelectionTest, OwnerChangesWakeTheWaitAndABurstWakesItOnce) {
  EXPECT_EQ(sel_->Wait(ctx_, In(std::chrono::milliseconds(50))), Selection::Wake::Timeout);
  auto owner = sel_->Owner();
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(*owner, 0u) << "a fresh server's clipboard has no owner";

  XclipCopy("one");
  EXPECT_EQ(sel_->Wait(ctx_, In(std::chrono::seconds(5))), Selection::Wake::Changed);

  // Three owners in a row before anyone looks: one wake.
  auto a = Owner({"text", "a"});
  auto b = Owner({"text", "b"});
  auto c = Owner({"text", "c"});
  // A round trip of ours: every event the owners caused has reached our connection.
  ASSERT_TRUE(sel_->Owner().has_value());
  EXPECT_EQ(sel_->Wait(ctx_, In(std::chrono::seconds(5))), Selection::Wake::Changed);
  EXPECT_EQ(sel_->Wait(ctx_, In(std::chrono::milliseconds(100))), Selection::Wake::Timeout);

  // The owner's departure is a change too.
  c->Stop();
  EXPECT_EQ(sel_->Wait(ctx_, In(std::chrono::seconds(5))), Selection::Wake::Changed);
}

TEST_F(SelectionTest, AChangeDuringAReadIsReportedByTheNextWait) {
  auto owner = Owner({"text", "first"});
  ASSERT_EQ(sel_->Wait(ctx_, In(std::chrono::seconds(5))), Selection::Wake::Changed);
  auto silent = Owner({"silent"});
  auto t = sel_->Read(ctx_, "UTF8_STRING", kMiB);  // times out, the change arrives meanwhile
  EXPECT_FALSE(t.has_value());
  EXPECT_EQ(sel_->Wait(ctx_, In(std::chrono::seconds(5))), Selection::Wake::Changed);
}

TEST_F(SelectionTest, ReadsTheTargetsAndTheExactBytes) {
  const std::string text = "héllo wörld\r\n\ttabs and a trailing newline\n";
  auto owner = Owner({"text", text});
  auto targets = sel_->Targets(ctx_);
  ASSERT_TRUE(targets.has_value()) << targets.error().Message();
  EXPECT_THAT(*targets, Contains("UTF8_STRING"));
  EXPECT_THAT(*targets, Contains("STRING"));
  auto t = sel_->Read(ctx_, "UTF8_STRING", kMiB);
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  EXPECT_EQ(t->data, text);
  EXPECT_EQ(t->type, "UTF8_STRING");

  auto refused = sel_->Read(ctx_, "image/png", kMiB);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrTargetRefused)) << refused.error().Message();
}

TEST_F(SelectionTest, LargeTransfersGoThroughIncrAndRespectTheLimit) {
  struct Case {
    std::string label;
    std::size_t size;
    std::string chunk;  // the owner's chunk size; empty for its default of 256 KiB
  };
  for (const Case& c :
       {Case{"3 MB in 256 KiB chunks", 3'000'000, ""}, Case{"exactly two chunks", 512 * 1024, ""},
        Case{"two chunks and a small one", 512 * 1024 + 100, ""},
        Case{"1.5 MB in small chunks of 3,000 bytes", 1'500'000, "3000"},
        Case{"one byte", 1, ""}}) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args{"big-text", std::to_string(c.size)};
    if (!c.chunk.empty()) args.push_back(c.chunk);
    auto owner = Owner(args);
    auto t = sel_->Read(ctx_, "UTF8_STRING", 64 * kMiB);
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    EXPECT_EQ(t->data.size(), c.size);
    // Every chunk in its place (gtest would print megabytes for a plain comparison).
    EXPECT_TRUE(t->data == BigText(c.size));
    EXPECT_EQ(t->type, "UTF8_STRING");
    auto exact = sel_->Read(ctx_, "UTF8_STRING", c.size);
    ASSERT_TRUE(exact.has_value()) << exact.error().Message();
    EXPECT_EQ(exact->data.size(), c.size);
    auto limited = sel_->Read(ctx_, "UTF8_STRING", c.size - 1);
    ASSERT_FALSE(limited.has_value());
    EXPECT_TRUE(limited.error().Is(ErrTooLarge)) << limited.error().Message();
  }
  // xclip's own INCR, with a chunk size of its choosing.
  std::string big(5 * kMiB, 'y');
  big += "end";
  XclipCopy(big);
  EXPECT_TRUE(ReadUntil(big) == big);
}

TEST_F(SelectionTest, HostileOwnersCostAtMostTheTimeLimitAndLeaveTheConnectionUsable) {
  struct Case {
    std::string mode;
    bool targets;  // ask for TARGETS, or for text
    const base::ErrorKind* want;
  };
  const Case cases[] = {
      {"silent", true, &ErrTransferTimeout},
      {"silent", false, &ErrTransferTimeout},
      {"incr-stall", false, &ErrTransferTimeout},
      {"garbage", true, &ErrMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + (c.targets ? " TARGETS" : " text"));
    auto owner = Owner({c.mode});
    base::Error err("none");
    if (c.targets) {
      auto r = sel_->Targets(ctx_);
      ASSERT_FALSE(r.has_value());
      err = r.error();
    } else {
      auto r = sel_->Read(ctx_, "UTF8_STRING", 64 * kMiB);
      ASSERT_FALSE(r.has_value());
      err = r.error();
    }
    EXPECT_TRUE(err.Is(*c.want)) << err.Message();
    owner->Stop();
    // The next owner is read as usual.
    XclipCopy("after " + c.mode);
    EXPECT_EQ(ReadUntil("after " + c.mode), "after " + c.mode);
  }
}

TEST_F(SelectionTest, CancellingTheContextEndsATransferAndAWait) {
  auto owner = Owner({"silent"});
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // The cancel lands once the owner has the request, while the read waits for its answer.
  std::optional<std::string> request;
  std::jthread canceller([&, cancel = cancel] {
    request = owner->Line();
    cancel();
  });
  auto r = sel_->Read(ctx, "UTF8_STRING", kMiB);
  canceller.join();
  EXPECT_EQ(request, std::optional<std::string>("request"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(base::ErrCanceled)) << r.error().Message();
  // An ended context ends a wait at once, even with a change pending.
  EXPECT_EQ(sel_->Wait(ctx, std::nullopt), Selection::Wake::Done);
}

TEST(SelectionOpenTest, RefusesWithoutAnXDisplayOrUnderWayland) {
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(Selection::Open().has_value());
  }
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    ScopedEnv display("DISPLAY", "");
    auto s = Selection::Open();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Message(), "DISPLAY is not set");
  }
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    ScopedEnv display("DISPLAY", ":9999");
    auto s = Selection::Open();
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error().Message(), HasSubstr("cannot connect to X display \":9999\""));
  }
}

TEST_F(SelectionTest, ReadsAWindowsClass) {
  vellumix::testing::TempDir dir;
  OwnerProcess window(VX_TEST_OWNER, {"window", "kitty", "Kitty", dir.File("keys")});
  auto line = window.Line();
  ASSERT_TRUE(line.has_value() && line->starts_with("window "));
  ASSERT_TRUE(window.Ready());
  const auto id = static_cast<WindowID>(std::stoul(line->substr(7)));
  auto cls = GetWindowClass(id);
  ASSERT_TRUE(cls.has_value()) << cls.error().Message();
  EXPECT_EQ(cls->instance, "kitty");
  EXPECT_EQ(cls->className, "Kitty");

  auto missing = GetWindowClass(0x3fffffff);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "x11: no such window");
}

}  // namespace
}  // namespace vellumix::x11
