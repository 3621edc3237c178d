// The command line's command parser over arbitrary argument lists (the input split at
// newlines), and the reader of ids from `list` lines: a parsed command names a known command,
// and a list line made from an id gives that id back.
#include <string>
#include <variant>
#include <vector>

#include "commands/commands.h"
#include "domain/clip.h"
#include "fuzz/fuzz_check.h"
#include "hash/hash.h"

using vellumix::fuzz::Check;
namespace commands = vellumix::commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vellumix::fuzz::AsText(data, size);
  const std::vector<std::string> args = vellumix::fuzz::AsArgs(text);
  const auto parsed = commands::ParseCommand(args);
  if (const auto* cmd = std::get_if<commands::Command>(&parsed)) {
    Check(commands::IsCommand(cmd->name), "a parsed command is a known one");
  } else {
    Check(!std::get<commands::UsageError>(parsed).output.empty(), "a usage error says why");
  }

  for (const auto& line : args) (void)commands::IdOfListLine(line);

  // A list line of a clip with arbitrary content starts with its id, and nothing else is read
  // as an id: the preview never spills into another line.
  if (!text.empty()) {
    auto clip = vellumix::domain::NewTextClip(std::string(text), vellumix::hash::String(text));
    clip.ID = static_cast<std::int64_t>(size) * 7919;
    const std::string line = commands::ListLine(clip);
    Check(line.find('\n') == std::string::npos, "a list line is one line");
    const auto id = commands::IdOfListLine(line);
    Check(id.has_value() && *id == clip.ID, "the id of a list line is the clip's");
  }
  return 0;
}
