#pragma once
// The command line: boolean switches written with one or two leading dashes and an optional
// "=value" ("--debug", "-debug", "--debug=false"); parsing stops at the first argument that is not
// a switch, or after "--".
//
// THREAD-SAFETY: pure functions.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumix::app {

// The switches, all false unless given.
struct Options {
  bool version = false;
  bool popup = false;
  bool debug = false;
  bool installDesktop = false;
  bool uninstallDesktop = false;
  bool pause = false;
  bool resume = false;

  bool operator==(const Options&) const = default;
};

// Where the text of a ParseExit goes.
enum class OutputStream { StandardOutput, StandardError };

// The process ends during parsing: a help request (status 0, the usage text on standard output,
// where a pager can read it) or a bad command line (status 2, the parser's message and the
// usage text on standard error).
struct ParseExit {
  int status;
  std::string output;
  OutputStream stream = OutputStream::StandardError;

  bool operator==(const ParseExit&) const = default;
};

struct ParseResult {
  Options options;
  std::optional<ParseExit> exit;  // set when the process must end now
  // The arguments after the switches (after "--" too): a command and its own arguments.
  std::vector<std::string> rest;
};

// Parses the arguments after the program name. `program` is the program name as invoked
// (argv[0]), shown in the usage text.
ParseResult ParseCommandLine(std::string_view program, std::span<const std::string> args);

// What the process does with a successful parse. The one-job switches are checked in this order,
// so --version wins over everything and --install-desktop over --uninstall-desktop, which win
// over --pause and --resume (which the parser never lets through together); --popup and --debug
// play no part in the choice.
enum class Action {
  PrintVersion,
  InstallDesktop,
  UninstallDesktop,
  PauseRecording,
  ResumeRecording,
  Start
};
Action ChooseAction(const Options& options);

// "Usage of <program>:\n" followed by one entry per switch in alphabetical order, written with
// two dashes ("  --debug"), and last the help request ("  -h, --help").
std::string UsageText(std::string_view program);

}  // namespace vellumix::app
