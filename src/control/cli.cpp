/*
 * Turns the arguments into switch settings, leftover words or an early exit with its text, and
 * prints nothing itself. One switch table drives both the parser and the usage text, so a new
 * switch needs a field in Options, an entry in the table and a larger array count. A caller must
 * look at the result's exit first: when it is set, the options may be half filled and the leftover
 * words are empty. Otherwise the options go on to ChooseAction.
 */
#include "control/cli.h"

#include <array>

#include "base/strings.h"

namespace vellumix::app {

namespace {

// The pointer to member lets the parser set the right bool through the table entry, with no branch
// per switch.
struct Switch {
  std::string_view name;
  std::string_view help;
  bool Options::*field;
};

// In alphabetical order of the names, as the usage text lists them.
constexpr std::array<Switch, 7> kSwitches{{
    {"debug", "Enable debug-level logging", &Options::debug},
    {"install-desktop",
     "Install .desktop file + PNG icons to ~/.local/share, then exit. Opt-in; default vellumix "
     "never touches these.",
     &Options::installDesktop},
    {"pause",
     "Stop recording copies until --resume (tells the running instance, or is remembered for the "
     "next start)",
     &Options::pause},
    {"popup", "Show the clipboard history popup (forwards to running instance)", &Options::popup},
    {"resume", "Record copies again after --pause or the tray's Pause recording", &Options::resume},
    {"uninstall-desktop",
     "Remove the .desktop file + PNG icons that --install-desktop wrote, then exit. Idempotent "
     "and safe even if vellumix was never installed.",
     &Options::uninstallDesktop},
    {"version", "Print version and exit", &Options::version},
}};

// The usage text's entry for -h / --help.
constexpr std::string_view kHelpHelp = "Print this help and exit";

// The spellings a switch value may take: 1, t, true and 0, f, false, in these letter cases.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False")
    return false;
  // Anything else, such as "tRUE" or the empty value of "--debug=", is refused, and the caller
  // ends with status 2.
  return std::nullopt;
}

ParseExit fail(std::string_view program, std::string message) {
  message.push_back('\n');
  message += UsageText(program);
  return ParseExit{2, std::move(message)};
}

}  // namespace

std::string UsageText(std::string_view program) {
  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  for (const Switch& s : kSwitches) {
    out += "  --";
    out += s.name;
    out += "\n    \t";
    out += s.help;
    out += '\n';
  }
  out += "  -h, --help\n    \t";
  out += kHelpHelp;
  out += '\n';
  return out;
}

// Works left to right and returns at the first error or help request. A repeated switch takes its
// last value: "--debug --debug=false" leaves debug off.
ParseResult ParseCommandLine(std::string_view program, std::span<const std::string> args) {
  ParseResult result;
  std::size_t next = 0;
  for (; next < args.size(); ++next) {
    const std::string& arg = args[next];
    // A lone "-" or an empty argument is too short for a switch, so it ends the loop and stays in
    // rest.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-switch ends the switches
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the switches
        // Steps over the "--" so that it does not show up in rest.
        ++next;
        break;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Catches "---debug" and "--=true", where no name follows the dashes.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      result.exit = fail(program, "bad flag syntax: " + arg);
      return result;
    }
    std::optional<std::string_view> value;
    // Splits at the first '=', so "--debug=a=b" has the value "a=b", which parseBool then refuses.
    if (const auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Switch* found = nullptr;
    for (const Switch& s : kSwitches) {
      if (s.name == name) found = &s;
    }
    if (found == nullptr) {
      // Help has no table entry, and a value given to it is ignored: "--help=false" still prints
      // the usage.
      if (name == "help" || name == "h") {
        result.exit = ParseExit{0, UsageText(program), OutputStream::StandardOutput};
      } else {
        result.exit = fail(program, "flag provided but not defined: -" + std::string(name));
      }
      return result;
    }
    bool on = true;
    // Only "=" attaches a value. In "--debug false" the switch is on and "false" becomes the first
    // word of rest.
    if (value) {
      const std::optional<bool> parsed = parseBool(*value);
      if (!parsed) {
        const std::string quoted = base::Quote(*value);
        result.exit = fail(program, "invalid boolean value " + quoted + " for -" +
                                        std::string(name) + ": expected true or false");
        return result;
      }
      on = *parsed;
    }
    result.options.*(found->field) = on;
  }
  // Tested after the loop on the final values, so the order does not matter and "--pause
  // --resume=false" is accepted.
  if (result.options.pause && result.options.resume) {
    result.exit = fail(program, "-pause and -resume cannot be given together");
    return result;
  }
  result.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return result;
}

Action ChooseAction(const Options& options) {
  if (options.version) return Action::PrintVersion;
  if (options.installDesktop) return Action::InstallDesktop;
  if (options.uninstallDesktop) return Action::UninstallDesktop;
  if (options.pause) return Action::PauseRecording;
  if (options.resume) return Action::ResumeRecording;
  return Action::Start;
}

}  // namespace vellumix::app
