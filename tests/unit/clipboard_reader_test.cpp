// Clipboard access: the text tool choice, text and image reads and writes against the real
// tools on a private X server, and the failure paths through fake tools.

#include "clipboard/reader.h"

#include <gmock/gmock.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "platform/tools/text_tools.h"
#include "support/display_required.h"
#include "support/matchers.h"
#include "support/scoped_desktop.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/xvfb.h"
#include "unit/clipboard_test_support.h"

namespace vellumix::clipboard {
namespace {

using namespace ::vellumix::tools;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::vellumix::testing::ChildrenNamed;
using ::vellumix::testing::ErrorIs;
using ::vellumix::testing::ErrorMessage;
using ::vellumix::testing::FakeTools;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::ScopedDesktop;
using ::vellumix::testing::ScopedEnv;
using ::vellumix::testing::WaitUntil;
using ::vellumix::testing::XvfbServer;

// With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
// "/tmp/a/xclip" gives "xclip", and the empty program of a row without tools stays "".
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// ---------------------------------------------------------------------------------------------
// The choice of text tools.

struct ChoiceCase {
  std::string label;
  std::vector<std::string> installed;  // fake programs in the search path
  // Passed as the first input of ChooseTextTools. An empty value rules the Wayland row out even
  // when both of its programs are installed.
  std::string wayland;
  std::string paste;  // program of the paste command ("" with no tools)
  std::vector<std::string> pasteArgs;
  std::string copy;
  bool noTools;
};

// Paste and copy are chosen as a pair. In the third case wl-copy is installed but wl-paste is not,
// so the whole Wayland row is passed over and both commands fall to xclip.
TEST(ChooseTextToolsTest, TakesTheFirstRowWhoseToolsAreFound) {
  const std::vector<ChoiceCase> cases = {
      {"wayland with both tools",
       {"wl-paste", "wl-copy", "xclip"},
       "wayland-0",
       "wl-paste",
       {"--no-newline"},
       "wl-copy",
       false},
      {"wayland tools ignored without WAYLAND_DISPLAY",
       {"wl-paste", "wl-copy", "xclip"},
       "",
       "xclip",
       {"-out", "-selection", "clipboard"},
       "xclip",
       false},
      {"wayland without wl-paste falls to xclip",
       {"wl-copy", "xclip", "xsel"},
       "wayland-0",
       "xclip",
       {"-out", "-selection", "clipboard"},
       "xclip",
       false},
      {"wayland without wl-paste or xclip falls to xsel",
       {"wl-copy", "xsel"},
       "wayland-0",
       "xsel",
       {"--output", "--clipboard"},
       "xsel",
       false},
      {"nothing at all", {}, "", "", {}, "", true},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTools dir;
    for (const auto& name : c.installed) dir.Write(name, "exit 0");
    // The search path is the fake directory alone, so tools installed on the host cannot change
    // which row is picked.
    TextTools tools = ChooseTextTools({c.wayland, dir.Dir()});
    EXPECT_EQ(baseName(tools.paste.program), c.paste);
    EXPECT_EQ(tools.paste.args, c.pasteArgs);
    EXPECT_EQ(baseName(tools.copy.program), c.copy);
    EXPECT_EQ(tools.noTools, c.noTools);
    // The base names above would also match a program of the same name found elsewhere. The full
    // path proves it came from the given search path. With no tools there is no path to compare.
    if (!c.noTools) {
      EXPECT_EQ(tools.paste.program, dir.File(c.paste));
    }
  }
}

// The terminals' paste (shift+Insert) reads the primary selection: each row's copy tool writes it
// with its own switch, and a row without one says so.
TEST(WritePrimaryTest, UsesTheChosenCopyToolForThePrimarySelection) {
  struct Case {
    std::vector<std::string> installed;
    std::string wayland;
    std::string args;  // what the copy tool was given; empty: no primary tool
  };
  // The first row installs both X tools and expects xclip's switches, so it also fixes that xclip
  // goes before xsel.
  const Case cases[] = {
      {{"xclip", "xsel"}, "", "-in -selection primary"},
      {{"xsel"}, "", "--input --primary"},
      {{"wl-paste", "wl-copy"}, "wayland-0", "--primary"},
  };
  for (const Case& c : cases) {
    // front() needs at least one installed tool in each row.
    SCOPED_TRACE(c.installed.front());
    FakeTools dir;
    for (const auto& name : c.installed) {
      // The fake copy tool saves its stdin and its arguments in separate files. "$*" joins the
      // arguments with single spaces, which is why the expected value is one string such as
      // "--input --primary".
      dir.Write(name, R"(cat > "$DIR/copied"; printf '%s' "$*" > "$DIR/copy-args")");
    }
    TextTools tools = ChooseTextTools({c.wayland, dir.Dir()});
    base::Status st = WritePrimary(tools, "for the terminal");
    if (c.args.empty()) {
      EXPECT_THAT(st, ErrorIs(ErrNoPrimaryTool));
      EXPECT_EQ(dir.ReadFile("copied"), "");
      continue;
    }
    EXPECT_THAT(st, IsOk());
    EXPECT_EQ(dir.ReadFile("copy-args"), c.args);
    EXPECT_EQ(dir.ReadFile("copied"), "for the terminal");
  }
}

// ---------------------------------------------------------------------------------------------
// Text through fake tools: the rows that cannot run here for real, and the failure paths.

TEST(TextToolsFakeTest, WaylandRowRunsWlPasteAndWlCopy) {
  FakeTools dir;
  // The fake prints its own arguments as the clipboard text, so the result of ReadText shows the
  // command line that was run.
  dir.Write("wl-paste", R"(printf 'args:%s' "$*")");
  dir.Write("wl-copy", R"(cat > "$DIR/copied"; printf '%s' "$*" > "$DIR/copy-args")");
  auto reader = NewCommandReader(ChooseTextTools({"wayland-1", dir.Dir()}));
  EXPECT_EQ(reader->ReadText(), "args:--no-newline");
  EXPECT_THAT(reader->WriteText("héllo\n"), IsOk());
  // The accented letter and the final newline must arrive unchanged: nothing is trimmed or added
  // on the way to the tool's stdin.
  EXPECT_EQ(dir.ReadFile("copied"), "héllo\n");
  // An empty string means wl-copy got no arguments. The check of the copied text above shows that
  // the script did run.
  EXPECT_EQ(dir.ReadFile("copy-args"), "");
}

TEST(TextToolsFakeTest, NoToolsFailsEveryReadAndWrite) {
  FakeTools dir;
  auto reader = NewCommandReader(ChooseTextTools({"", dir.Dir()}));
  // Taking the text from the constant ties this test to the "clipboard: read text: " and
  // "clipboard: write text: " prefixes, not to the wording of the error itself.
  const std::string message(ErrNoClipboardTools.text);
  EXPECT_THAT(reader->ReadText(), ErrorMessage("clipboard: read text: " + message));
  EXPECT_THAT(reader->WriteText("x"), ErrorMessage("clipboard: write text: " + message));
}

TEST(TextToolsFakeTest, PasteToolFailures) {
  struct Case {
    std::string label;
    std::string script;
    // Either the text a read must return or the error it must fail with; the loop below picks its
    // check by which one is held.
    base::Result<std::string> want;
  };
  // An empty clipboard makes xclip fail with status 1 and a "not available" message, and the
  // reader must turn that into a successful empty read. In the last case the shell kills itself
  // with "kill -9 $$", so the tool ends by a signal and has no exit status to report.
  const std::vector<Case> cases = {
      {"empty clipboard", "echo 'Error: target STRING not available' >&2; exit 1", std::string()},
      {"other failure", "echo 'Error: cannot open display' >&2; exit 2",
       base::Error("clipboard: read text: exit status 2")},
      {"killed by a signal", "kill -9 $$", base::Error("clipboard: read text: signal: killed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTools dir;
    dir.Write("xclip", c.script);
    auto reader = NewCommandReader(ChooseTextTools({"", dir.Dir()}));
    auto got = reader->ReadText();
    if (c.want) {
      EXPECT_EQ(got, *c.want);
    } else {
      EXPECT_THAT(got, ErrorMessage(c.want.error().Message()));
    }
  }
}

TEST(TextToolsFakeTest, HungToolsAreKilledAfterTheirTimeLimit) {
  FakeTools dir;
  // exec replaces the shell with sleep, so the process that gets killed is sleep itself. Without
  // it, sleep could live on as a child of a killed shell. The read and the write each wait out
  // their 5 s limit, so this test takes about 10 s.
  dir.Write("xclip", "exec sleep 60");
  auto reader = NewCommandReader(ChooseTextTools({"", dir.Dir()}));
  EXPECT_THAT(reader->ReadText(), ErrorMessage("clipboard: read text: timed out after 5s"));
  EXPECT_THAT(reader->WriteText("x"), ErrorMessage("clipboard: write text: timed out after 5s"));
  // The timed out tools must be gone by the time the calls return, not left running for the rest
  // of their 60 s.
  EXPECT_THAT(ChildrenNamed("sleep"), IsEmpty());
}

TEST(TextToolsFakeTest, CopyToolFailureIsWrapped) {
  FakeTools dir;
  // cat drains stdin before the script fails, so the write itself succeeds and the exit status is
  // what gets reported.
  dir.Write("xclip", "cat > /dev/null; exit 1");
  auto reader = NewCommandReader(ChooseTextTools({"", dir.Dir()}));
  EXPECT_THAT(reader->WriteText("x"), ErrorMessage("clipboard: write text: exit status 1"));
}

// ---------------------------------------------------------------------------------------------
// Image probe and read through a fake xclip on PATH (only while no other thread runs tools).

TEST(ImageFakeTest, ProbeReadsTheTargetList) {
  ScopedDesktop desktop(platform::NewToolsDesktop());
  struct Case {
    std::string targets;
    bool hasImage;
    bool secret;
  };
  // The doubled backslashes leave \n for the shell's printf to expand into line ends. An image
  // type other than PNG counts as an image, wherever it stands in the list. The password hint must
  // match a whole target name: with "-not" appended it is no secret.
  const std::vector<Case> cases = {
      {"TARGETS\\nUTF8_STRING\\nSTRING\\n", false, false},
      {"TARGETS\\nimage/webp\\n", true, false},
      {"TARGETS\\nimage/png-x-vendor\\n", true, false},
      {"TARGETS\\ntext/plain\\nimage/bmp\\n", true, false},
      {"TARGETS\\nUTF8_STRING\\nx-kde-passwordManagerHint\\n", false, true},
      {"TARGETS\\nx-kde-passwordManagerHint-not\\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.targets);
    FakeTools dir;
    // The script answers only the exact target query and exits with 9, printing nothing, for any
    // other arguments. A changed command line therefore fails the cases that expect an image or a
    // secret.
    dir.Write("xclip", "[ \"$*\" = '-selection clipboard -t TARGETS -o' ] || exit 9\nprintf '" +
                           c.targets + "'");
    // ProbeClipboard takes no tools argument, so PATH is the way to put the fake in front of it.
    ScopedEnv path("PATH", dir.PathFirst());
    ClipboardTargets targets = ProbeClipboard();
    EXPECT_EQ(targets.hasImage, c.hasImage);
    EXPECT_EQ(targets.secret, c.secret);
    EXPECT_EQ(ProbeClipboard().hasImage, c.hasImage);
  }
}

TEST(ImageFakeTest, WebpOnlyIsAnImageThatCannotBeReadAsPng) {
  ScopedDesktop desktop(platform::NewToolsDesktop());
  FakeTools dir;
  dir.Write("xclip", R"(case "$*" in
  '-selection clipboard -t TARGETS -o') printf 'TARGETS\nimage/webp\n' ;;
  *) echo 'Error: target image/png not available' >&2; exit 1 ;;
esac)");
  ScopedEnv path("PATH", dir.PathFirst());
  EXPECT_TRUE(ProbeClipboard().hasImage);
  // The same kind of failure that ReadText takes for an empty clipboard is an error here, and it
  // carries the exit status but not the tool's stderr.
  EXPECT_THAT(ReadImage(), ErrorMessage("clipboard: read image: exit status 1"));
}

TEST(ImageFakeTest, FailuresOfXclip) {
  ScopedDesktop desktop(platform::NewToolsDesktop());
  FakeTools failing;
  failing.Write("xclip", "exit 1");
  {
    ScopedEnv path("PATH", failing.PathFirst());
    // The probe has no way to report an error, so a failing, hung or absent xclip all read as "no
    // image".
    EXPECT_FALSE(ProbeClipboard().hasImage);
    EXPECT_THAT(ReadImage(), ErrorMessage("clipboard: read image: exit status 1"));
  }
  FakeTools hung;
  hung.Write("xclip", "exec sleep 60");
  {
    ScopedEnv path("PATH", hung.PathFirst());
    EXPECT_FALSE(ProbeClipboard().hasImage);
  }
  vellumix::testing::TempDir empty;
  {
    // PATH is replaced here, not extended, so an xclip installed on the host cannot be found.
    ScopedEnv path("PATH", empty.Path());
    EXPECT_FALSE(ProbeClipboard().hasImage);
    EXPECT_THAT(ReadImage(), ErrorMessage("clipboard: read image: exec: \"xclip\": executable "
                                          "file not found in $PATH"));
    // This reader has no text tools at all, yet WriteImage still tries to start xclip: image
    // writes do not depend on the chosen text row.
    auto reader = NewCommandReader(ChooseTextTools({"", empty.Path()}));
    EXPECT_THAT(reader->WriteImage("png"),
                ErrorMessage("clipboard: write image: start xclip: exec: \"xclip\": executable "
                             "file not found in $PATH"));
  }
}

TEST(ImageFakeTest, ReadImageReturnsEmptyBytesAsTheyCame) {
  ScopedDesktop desktop(platform::NewToolsDesktop());
  FakeTools dir;
  dir.Write("xclip", "[ \"$*\" = '-selection clipboard -t image/png -o' ] || exit 9\nexit 0");
  ScopedEnv path("PATH", dir.PathFirst());
  // A run that succeeds without output is an empty value, not an error; deciding what to do with
  // zero bytes is left to the caller.
  EXPECT_EQ(ReadImage(), std::string());
}

// ---------------------------------------------------------------------------------------------
// The real tools on a private X server.

class RealClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Ok()) VX_SKIP_WITHOUT_DISPLAY(x_.Problem());
    // Set only once the server is known to run, so that every xclip or xsel started by the test
    // talks to the private display and not to the user's.
    display_.emplace("DISPLAY", x_.Display());
  }

  // Puts `data` on the clipboard with xclip under `type`, and waits until it is served: xclip
  // (like xsel) returns before the child it leaves behind has taken the clipboard.
  void SetWithXclip(const std::string& data, const std::string& type = "UTF8_STRING") {
    base::RunOptions options;
    options.stdinData = data;
    options.timeout = std::chrono::seconds(5);
    auto run = base::Run("xclip", {"-in", "-selection", "clipboard", "-t", type}, options);
    // A failed ASSERT leaves only this helper, not the test that called it, so later checks in
    // that test still run and may fail as a consequence.
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    ASSERT_TRUE(run->Success()) << run->err;
    ASSERT_TRUE(ClipboardServes(data, type));
  }

  // What xclip reads from the clipboard under `type`; nothing when the read fails.
  static std::optional<std::string> GetWithXclip(const std::string& type = "UTF8_STRING") {
    base::RunOptions options;
    options.timeout = std::chrono::seconds(5);
    auto run = base::Run("xclip", {"-out", "-selection", "clipboard", "-t", type}, options);
    // A tool that could not start and one that exited with an error both count as no read, which
    // lets ClipboardServes simply try again.
    if (!run || !run->Success()) return std::nullopt;
    return run->out;
  }

  // The clipboard serves `data` under `type`, now or once the owner a write started has taken it.
  static ::testing::AssertionResult ClipboardServes(const std::string& data,
                                                    const std::string& type = "UTF8_STRING") {
    // Declared outside both lambdas so that the failure message can show what the last attempt
    // read.
    std::optional<std::string> got;
    return WaitUntil(
        [&] {
          got = GetWithXclip(type);
          // An empty optional is not equal to any string, so a failed read does not match even
          // when `data` is empty.
          return got == data;
        },
        std::chrono::seconds(10), [&] { return got ? "\"" + *got + "\"" : "no read"; });
  }

  XvfbServer x_;
  // Declared after the server, so it is destroyed first and DISPLAY is restored before the server
  // goes away. It is optional because the display can be set only after SetUp has checked the
  // server.
  std::optional<ScopedEnv> display_;
};

TEST_F(RealClipboardTest, XclipRowReadsAndWritesText) {
  // The empty Wayland value keeps the X tools in use even when the tests are run from a Wayland
  // session.
  auto reader = NewCommandReader(ChooseTextTools({"", base::Getenv("PATH")}));
  EXPECT_EQ(reader->ReadText(), std::string()) << "a fresh display has an empty clipboard";

  SetWithXclip("first line\nsecond line\n");
  EXPECT_EQ(reader->ReadText(), "first line\nsecond line\n");

  EXPECT_THAT(reader->WriteText("written by vellumix ✓"), IsOk());
  EXPECT_TRUE(ClipboardServes("written by vellumix ✓"));
  EXPECT_EQ(reader->ReadText(), "written by vellumix ✓");
}

TEST_F(RealClipboardTest, MegabytesOfBinaryTextSurviveTheRoundTrip) {
  std::string data;
  // The running number makes each line different, so a lost, repeated or reordered chunk shows up
  // in the comparison.
  for (int i = 0; data.size() < 3 * 1024 * 1024; ++i) {
    data += "line " + std::to_string(i) + " \xff\xfe not UTF-8 ";
    // The NUL is pushed as a single character because appending it inside a literal would end the
    // text there.
    data.push_back('\0');
    data += "after NUL\n";
  }
  auto reader = NewCommandReader(ChooseTextTools({"", base::Getenv("PATH")}));
  ASSERT_THAT(reader->WriteText(data), IsOk());
  auto got = reader->ReadText();
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->size(), data.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data; the
  // size check before it gives the short hint.
  EXPECT_TRUE(*got == data);
}

TEST_F(RealClipboardTest, XselAloneOnThePathReadsAndWritesText) {
  FakeTools dir;
  auto xsel = base::LookPath("xsel");
  ASSERT_THAT(xsel, IsOk());
  // Only xsel is linked into the directory, so the choice cannot fall on xclip. The helpers still
  // find xclip through the unchanged PATH, which makes the checks below cross from one tool to the
  // other.
  dir.Link("xsel", *xsel);
  TextTools tools = ChooseTextTools({"", dir.Dir()});
  ASSERT_EQ(tools.paste.program, dir.File("xsel"));
  auto reader = NewCommandReader(tools);

  EXPECT_EQ(reader->ReadText(), std::string());
  SetWithXclip("set by xclip");
  EXPECT_EQ(reader->ReadText(), "set by xclip");
  EXPECT_THAT(reader->WriteText("set by xsel"), IsOk());
  EXPECT_TRUE(ClipboardServes("set by xsel"));
}

TEST_F(RealClipboardTest, ImageRoundTripAndOneOwnerAtATime) {
  auto reader = NewCommandReader(ChooseTextTools({"", base::Getenv("PATH")}));
  const std::string first = "\x89PNG\r\n\x1a\n first image bytes";
  // The explicit length keeps the bytes after the embedded NUL, where construction from a plain C
  // string would stop. It shows that image data is not handled as C text.
  const std::string second = std::string("\x89PNG\r\n\x1a\n second\0image", 22);

  EXPECT_FALSE(ProbeClipboard().hasImage);
  ASSERT_THAT(reader->WriteImage(first), IsOk());
  // The owner serves the image once it has read it and taken the clipboard.
  EXPECT_TRUE(WaitUntil([&] { return ProbeClipboard().hasImage; }));
  EXPECT_EQ(ReadImage(), first);
  // One xclip must stay alive to serve the image. Its entry is kept to tell it from its successor
  // below.
  auto owners = ChildrenNamed("xclip");
  ASSERT_THAT(owners, SizeIs(1));

  ASSERT_THAT(reader->WriteImage(second), IsOk());
  auto now = ChildrenNamed("xclip");
  EXPECT_THAT(now, SizeIs(1)) << "the first owner is killed and reaped before the second starts";
  EXPECT_NE(now, owners);
  std::string got;
  EXPECT_TRUE(WaitUntil([&] {
    // A read may fail while the new owner is still taking the clipboard; value_or turns that into
    // a mismatch, so the wait goes on.
    got = ReadImage().value_or("");
    return got == second;
  }));
  // Repeats the awaited condition so that a timeout shows the bytes last read.
  EXPECT_EQ(got, second);

  EXPECT_THAT(reader->WriteImage(""), ErrorMessage("clipboard: write image: empty data"));
  // The empty data must be refused before the old owner is touched, or a rejected write would lose
  // the image already offered.
  EXPECT_EQ(ChildrenNamed("xclip"), now) << "an empty write leaves the owner running";

  reader->Stop();
  EXPECT_THAT(ChildrenNamed("xclip"), IsEmpty());
  EXPECT_FALSE(ProbeClipboard().hasImage) << "the image is no longer offered after Stop";
  // Stop is final: the same bytes that were accepted at the start are now refused and no new owner
  // is started.
  EXPECT_THAT(reader->WriteImage(first), ErrorMessage("clipboard: write image: reader stopped"));
  reader->Stop();  // a second Stop does nothing
}

TEST_F(RealClipboardTest, TextWriteTakesTheClipboardFromTheImageOwner) {
  auto reader = NewCommandReader(ChooseTextTools({"", base::Getenv("PATH")}));
  ASSERT_THAT(reader->WriteImage("\x89PNG image"), IsOk());
  ASSERT_TRUE(WaitUntil([&] { return ProbeClipboard().hasImage; }));
  ASSERT_THAT(reader->WriteText("text now"), IsOk());
  EXPECT_FALSE(ProbeClipboard().hasImage);
  EXPECT_EQ(reader->ReadText(), "text now");
  // The owner loses the clipboard and ends by itself; Stop after that does nothing visible.
  EXPECT_TRUE(WaitUntil([&] { return ChildrenNamed("xclip").empty(); }));
  // After a wait that ran out, this check prints the processes that are still there.
  EXPECT_THAT(ChildrenNamed("xclip"), IsEmpty());
  reader->Stop();
}

TEST_F(RealClipboardTest, ProbeSeesAPasswordManagerSecret) {
  // The target name alone marks the content as secret. SetWithXclip waits until the new owner
  // serves this type, so the probe cannot see the earlier state.
  SetWithXclip("secret", std::string(kPasswordManagerHintTarget));
  EXPECT_TRUE(ProbeClipboard().secret);
  SetWithXclip("plain");
  // The mark belongs to the current content only: a plain text owner that replaces the secret
  // clears it.
  EXPECT_FALSE(ProbeClipboard().secret);
}

}  // namespace
}  // namespace vellumix::clipboard
