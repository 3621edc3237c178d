#pragma once
// The command line for scripts and launchers: `vellumix
// list|get|copy|pin|unpin|delete|clear|count`.
//
// Reading commands (list, get, count) open the database read-only and work whether or not an
// instance runs. Changing commands (copy, pin, unpin, delete, clear) go through the running
// instance over the control socket, so that its popup, tray count and image files stay right;
// with no instance, copy fails and the others change the database directly.
//
// Pausing and resuming recording (the switches --pause and --resume) go the same way: the lines
// "pause" and "resume" to the running instance, or, with none, the stored setting
// recording_paused, which the next start takes up.
//
// On the control socket a changing command is one line, "<command>[ <id>]", answered with one
// line: "ok" or "error: <what failed>". The bare "popup" line keeps its own meaning (no answer).
//
// Output is for scripts: a command that succeeds writes nothing on standard error. Exit status:
// 0 done, 1 failed (one line "vellumix: <what failed>" on standard error), 2 usage.
//
// THREAD-SAFETY: ParseCommand and the formatting helpers are pure; RunCommand and
// AnswerControlCommand may run on any thread.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/logger.h"
#include "domain/clip.h"

namespace vellumix::commands {

enum class Format { Text, Dmenu, Json };

struct Command {
  std::string name;                // one of the command names
  std::optional<std::int64_t> id;  // get, copy (optional), pin, unpin, delete
  std::int64_t limit = 200;        // list
  Format format = Format::Text;    // list
  std::string query;               // list: the popup's search, empty for the whole history
};

// The end of the process during parsing: a usage error (status 2) with its message and the usage.
struct UsageError {
  std::string output;
};

// True when `word` names a command (the first word that is not a switch).
bool IsCommand(std::string_view word);

// Parses the command and its own switches (one or two dashes, "--name=value" or "--name value").
std::variant<Command, UsageError> ParseCommand(std::span<const std::string> args);

// The commands' part of `vellumix --help`.
std::string CommandsHelp();

// One line of `list` output: the id, a tab and a one-line preview (line breaks, tabs and other
// control characters shown as spaces, invalid UTF-8 and the hidden formatting characters of
// base::IsHiddenFormat as U+FFFD, at most 200 characters; an image is "[image]").
std::string ListLine(const domain::Clip& clip);

// The id a line of `list` output starts with (surrounding blanks allowed), if any.
std::optional<std::int64_t> IdOfListLine(std::string_view line);

// The streams and places a command works with.
struct Environment {
  std::string dataDir;  // the data directory (database, socket, images)
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  base::Logger* log = nullptr;  // DEBUG lines only; never null
};

// Runs the command and returns the exit status.
int RunCommand(const Command& command, const Environment& env);

// Pauses (true) or resumes (false) recording and returns the exit status: 0 done (nothing
// written), 1 failed ("vellumix: <what failed>" on standard error).
int SetRecordingPaused(bool paused, const Environment& env);

// What a running instance does for the changing commands (each returns an error a user can read).
struct InstanceActions {
  std::function<base::Status(std::int64_t id)> copy;
  std::function<base::Status(std::int64_t id, bool pinned)> setPinned;
  std::function<base::Status(std::int64_t id)> remove;
  std::function<base::Status()> clear;
  std::function<base::Status(bool paused)> setPaused;  // "pause" / "resume"; may be empty
};

// The instance's side of the socket: true when `line` is a changing command (then `reply` holds
// the answer line, without its newline); false for anything else, which keeps its old meaning.
bool AnswerControlCommand(std::string_view line, const InstanceActions& actions,
                          std::string& reply);

}  // namespace vellumix::commands
