/*
 * Picks one paste and copy pair by walking a preference list against the search path, then runs
 * the chosen programs with a time limit for each text transfer. ChooseTextTools yields the
 * TextTools value that ReadAll, WriteAll and WritePrimary take; they start nothing when it is
 * marked as having no tools.
 */
#include "platform/tools/text_tools.h"

#include <optional>

#include "base/fs.h"
#include "base/process.h"
#include "platform/session.h"
#include "platform/tools/run.h"

namespace vellumix::tools {
namespace {

// A candidate pair; resolve replaces its bare program names with the paths found.
struct Row {
  ToolCommand paste;
  ToolCommand copy;
  // The copy tool's command for the primary selection (the same program), or none.
  std::vector<std::string> copyPrimaryArgs;
  bool hasPrimary = false;
};

// Resolves both programs of a row; true when both were found.
bool resolve(const std::string& path, Row& row) {
  auto paste = base::LookPathIn(path, row.paste.program);
  auto copy = base::LookPathIn(path, row.copy.program);
  // Neither name is replaced unless both are found, so a row with only its paste tool is skipped
  // whole.
  if (!paste || !copy) return false;
  row.paste.program = *paste;
  row.copy.program = *copy;
  return true;
}

}  // namespace

TextTools ChooseTextTools(const ToolEnvironment& env) {
  std::vector<Row> rows;
  if (!env.waylandDisplay.empty()) {
    rows.push_back({{"wl-paste", {"--no-newline"}}, {"wl-copy", {}}, {"--primary"}, true});
  }
  rows.push_back({{"xclip", {"-out", "-selection", "clipboard"}},
                  {"xclip", {"-in", "-selection", "clipboard"}},
                  {"-in", "-selection", "primary"},
                  true});
  rows.push_back({{"xsel", {"--output", "--clipboard"}},
                  {"xsel", {"--input", "--clipboard"}},
                  {"--input", "--primary"},
                  true});
  for (Row& row : rows) {
    if (!resolve(env.path, row)) continue;
    TextTools tools{row.paste, row.copy, false, {}};
    // Built after resolve, so it carries the found path of the copy program instead of its bare
    // name.
    if (row.hasPrimary) tools.copyPrimary = ToolCommand{row.copy.program, row.copyPrimaryArgs};
    return tools;
  }
  TextTools none;
  none.noTools = true;
  return none;
}

const TextTools& ProcessTextTools() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const TextTools tools =
      ChooseTextTools({platform::WaylandDisplayName(), base::Getenv("PATH")});
  return tools;
}

std::expected<std::string, ReadAllFailure> ReadAll(const TextTools& tools) {
  if (tools.noTools) return std::unexpected(ReadAllFailure{ErrNoClipboardTools, ""});
  base::RunOptions options;
  options.timeout = kTextToolTimeout;
  // Calls base::Run instead of RunTool, whose error would drop the standard error text that
  // ReadAllFailure carries.
  auto run = base::Run(tools.paste.program, tools.paste.args, options);
  if (!run) return std::unexpected(ReadAllFailure{run.error(), ""});
  if (auto failure = ToolFailure(*run, kTextToolTimeout)) {
    return std::unexpected(ReadAllFailure{*failure, std::move(run->err)});
  }
  return std::move(run->out);
}

base::Status WriteAll(const TextTools& tools, std::string_view text) {
  if (tools.noTools) return ErrNoClipboardTools;
  VX_TRY(RunTool({tools.copy.program, tools.copy.args, kTextToolTimeout, std::string(text)}));
  return base::Ok();
}

base::Status WritePrimary(const TextTools& tools, std::string_view text) {
  if (tools.noTools) return ErrNoClipboardTools;
  if (tools.copyPrimary.program.empty()) return ErrNoPrimaryTool;
  VX_TRY(RunTool(
      {tools.copyPrimary.program, tools.copyPrimary.args, kTextToolTimeout, std::string(text)}));
  return base::Ok();
}

}  // namespace vellumix::tools
