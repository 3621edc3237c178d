/*
 * Checks how the program's arguments turn into one action. Parsing gives either a set of options
 * or an early exit with a status, a text and an output stream, and a table of command lines is run
 * through one parameterized test that compares whichever of the two applies. Separate tests cover
 * the spellings of boolean values, the clash between pausing and resuming, the exact usage text,
 * and the priority by which one action is chosen from several options. The tests only compare
 * returned values, so they can run in any order.
 */
#include "control/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vellumix::app {
namespace {

// Passed both to the parser and to UsageText, since the usage text names the program and the two
// outputs must match.
constexpr char kProgram[] = "./vellumix";

Options popup() {
  Options o;
  o.popup = true;
  return o;
}
Options debug() {
  Options o;
  o.debug = true;
  return o;
}

// One row of the table. When exitStatus is empty the parse must succeed and want is compared;
// otherwise status, text and stream are compared and want is ignored.
struct GrammarCase {
  const char* name;
  std::vector<std::string> args;
  Options want;                   // when the parse succeeds
  std::optional<int> exitStatus;  // when the process ends during parsing
  std::string message;            // the line before the usage text on a bad command line
  // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a dump
  // of its bytes.
  friend void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.name; }
};

GrammarCase ok(const char* name, std::vector<std::string> args, Options want) {
  return {name, std::move(args), want, std::nullopt, ""};
}
// A bad command line ends with status 2, and its message comes before the usage text.
GrammarCase bad(const char* name, std::vector<std::string> args, std::string message) {
  return {name, std::move(args), {}, 2, std::move(message)};
}
// Help that was asked for is no error: status 0 and the usage text alone, which the empty message
// stands for.
GrammarCase help(const char* name, std::vector<std::string> args) {
  return {name, std::move(args), {}, 0, ""};
}

class GrammarTest : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(GrammarTest, Parses) {
  const GrammarCase& tc = GetParam();
  const ParseResult r = ParseCommandLine(kProgram, tc.args);
  if (!tc.exitStatus) {
    // The output is read only when the check fails, and exit then holds a value.
    EXPECT_EQ(r.exit, std::nullopt) << r.exit->output;
    EXPECT_EQ(r.options, tc.want);
    return;
  }
  // Fatal on purpose, since the lines below dereference exit.
  ASSERT_TRUE(r.exit.has_value());
  EXPECT_EQ(r.exit->status, *tc.exitStatus);
  // For "---popup" the output must begin with "bad flag syntax: ---popup", a line break and then
  // the usage text. With no message there must be no empty line either.
  const std::string prefix = tc.message.empty() ? "" : tc.message + "\n";
  EXPECT_EQ(r.exit->output, prefix + UsageText(kProgram));
  // Help asked for goes where a pager reads it; a usage error stays on standard error.
  EXPECT_EQ(r.exit->stream,
            *tc.exitStatus == 0 ? OutputStream::StandardOutput : OutputStream::StandardError);
}

// Rows that stop early check that later arguments are neither applied nor reported: in "--debug
// false --popup" the word "false" is no value but the first non-switch, so debug stays on and
// popup off. Errors name the switch with one dash however it was typed. The last argument turns
// each row's name into a test name, so names must be unique and contain only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, GrammarTest,
    ::testing::Values(
        ok("NoArguments", {}, {}), ok("OneDash", {"-popup"}, popup()),
        ok("TwoDashes", {"--popup"}, popup()),
        ok("Several", {"-debug", "--popup", "--version", "-install-desktop", "--uninstall-desktop"},
           {.version = true,
            .popup = true,
            .debug = true,
            .installDesktop = true,
            .uninstallDesktop = true}),
        ok("ValueFalse", {"--debug=false"}, {}), ok("ValueTrueOneDash", {"-debug=true"}, debug()),
        ok("VersionFalseIsAbsent", {"--version=false", "--popup"}, popup()),
        ok("LastOneWins", {"--debug", "--debug=0"}, {}),
        // Parsing stops at the first non-switch, a lone dash, or after "--".
        ok("NonSwitchStops", {"extra", "--popup"}, {}),
        ok("NonSwitchStopsLater", {"--debug", "extra", "--popup", "--bogus"}, debug()),
        ok("LoneDashStops", {"-", "--popup"}, {}), ok("DoubleDashStops", {"--", "--popup"}, {}),
        ok("DoubleDashHidesBadSwitch", {"--popup", "--", "---x", "--bogus"}, popup()),
        ok("ValueIsNotASeparateArgument", {"--debug", "false", "--popup"}, debug()),
        bad("UndefinedSwitch", {"--nope"}, "flag provided but not defined: -nope"),
        bad("UndefinedWithValue", {"-nope=1"}, "flag provided but not defined: -nope"),
        bad("NamesAreCaseSensitive", {"--Debug"}, "flag provided but not defined: -Debug"),
        bad("UndefinedAfterGoodOnes", {"--popup", "--bogus"},
            "flag provided but not defined: -bogus"),
        bad("BadValue", {"--debug=yes"},
            "invalid boolean value \"yes\" for -debug: expected true or false"),
        bad("EmptyValue", {"-popup="},
            "invalid boolean value \"\" for -popup: expected true or false"),
        bad("ValueQuotedWithEscapes", {"--debug=a\"b"},
            "invalid boolean value \"a\\\"b\" for -debug: expected true or false"),
        bad("MixedCaseValue", {"--debug=tRUE"},
            "invalid boolean value \"tRUE\" for -debug: expected true or false"),
        bad("ThreeDashes", {"---popup"}, "bad flag syntax: ---popup"),
        bad("EqualsFirstOneDash", {"-=popup"}, "bad flag syntax: -=popup"),
        bad("EqualsFirstTwoDashes", {"--=x"}, "bad flag syntax: --=x"),
        bad("FirstErrorWins", {"--debug=x", "-h"},
            "invalid boolean value \"x\" for -debug: expected true or false"),
        help("HelpShortOneDash", {"-h"}), help("HelpLongOneDash", {"-help"}),
        help("HelpShortTwoDashes", {"--h"}), help("HelpLongTwoDashes", {"--help"}),
        help("HelpAfterSwitches", {"--popup", "--help", "--bogus"})),
    [](const auto& info) { return std::string(info.param.name); });

// The table's tests are registered under "Table/GrammarTest", so this plain test forms a suite of
// its own.
TEST(GrammarTest, EveryBooleanSpelling) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    const ParseResult r =
        ParseCommandLine(kProgram, std::vector<std::string>{std::string("--popup=") + t});
    EXPECT_FALSE(r.exit.has_value()) << t;
    EXPECT_TRUE(r.options.popup) << t;
  }
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) {
    // Popup is switched on first, so a false value that was accepted but ignored would be noticed.
    const ParseResult r =
        ParseCommandLine(kProgram, std::vector<std::string>{"--popup", std::string("-popup=") + f});
    EXPECT_FALSE(r.exit.has_value()) << f;
    EXPECT_FALSE(r.options.popup) << f;
  }
}

// --pause and --resume contradict each other: a bad command line, whatever their order.
TEST(ParseCommandLineTest, PauseWithResumeIsABadCommandLine) {
  // The second list reverses the order and mixes the dash styles and "=true", so the clash must be
  // found from the resulting options and not from the spelling.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--pause", "--resume"}, {"-resume", "--pause=true"}}) {
    const ParseResult r = ParseCommandLine(kProgram, args);
    ASSERT_TRUE(r.exit.has_value());
    EXPECT_EQ(r.exit->status, 2);
    EXPECT_EQ(r.exit->output,
              "-pause and -resume cannot be given together\n" + UsageText(kProgram));
  }
  // Turned off, one of them is no contradiction.
  const std::vector<std::string> args = {"--pause", "--resume=false"};
  const ParseResult r = ParseCommandLine(kProgram, args);
  EXPECT_FALSE(r.exit.has_value());
  EXPECT_TRUE(r.options.pause);
  EXPECT_FALSE(r.options.resume);
}

TEST(UsageTextTest, ListsTheSwitchesAlphabetically) {
  // The whole text is compared, so a new switch or a changed description has to be entered here
  // too. The help entry stands last, outside the alphabetical order.
  EXPECT_EQ(UsageText("/usr/bin/vellumix"),
            "Usage of /usr/bin/vellumix:\n"
            "  --debug\n"
            "    \tEnable debug-level logging\n"
            "  --install-desktop\n"
            "    \tInstall .desktop file + PNG icons to ~/.local/share, then exit. Opt-in; default "
            "vellumix never touches these.\n"
            "  --pause\n"
            "    \tStop recording copies until --resume (tells the running instance, or is "
            "remembered for the next start)\n"
            "  --popup\n"
            "    \tShow the clipboard history popup (forwards to running instance)\n"
            "  --resume\n"
            "    \tRecord copies again after --pause or the tray's Pause recording\n"
            "  --uninstall-desktop\n"
            "    \tRemove the .desktop file + PNG icons that --install-desktop wrote, then exit. "
            "Idempotent and safe even if vellumix was never installed.\n"
            "  --version\n"
            "    \tPrint version and exit\n"
            "  -h, --help\n"
            "    \tPrint this help and exit\n");
}

// Several options may be set at once, but only one action is taken. Version wins over installing,
// installing over uninstalling, and uninstalling over pausing; pausing or resuming in turn wins
// over a start. Popup and debug never choose an action themselves. Pause together with resume has
// no row, because parsing already refuses it.
TEST(ChooseActionTest, VersionThenInstallThenUninstall) {
  struct Case {
    Options options;
    Action want;
  };
  const std::vector<Case> cases = {
      {{}, Action::Start},
      {{.popup = true, .debug = true}, Action::Start},
      {{.version = true,
        .popup = true,
        .debug = true,
        .installDesktop = true,
        .uninstallDesktop = true},
       Action::PrintVersion},
      {{.popup = true, .installDesktop = true, .uninstallDesktop = true}, Action::InstallDesktop},
      {{.debug = true, .uninstallDesktop = true}, Action::UninstallDesktop},
      {{.uninstallDesktop = true, .pause = true}, Action::UninstallDesktop},
      {{.popup = true, .pause = true}, Action::PauseRecording},
      {{.debug = true, .resume = true}, Action::ResumeRecording},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseAction(c.options), c.want);
}

}  // namespace
}  // namespace vellumix::app
