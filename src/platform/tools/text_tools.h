#pragma once
// The clipboard-text helper: one pair of command-line tools (a paste tool that prints the
// clipboard, a copy tool that takes new contents on its standard input), chosen once and then
// run on demand. Images never pass through here (see clipboard.h).
//
// The process-wide choice is made from the environment the first time ProcessTextTools() is
// called and never revisited: installing a tool or changing WAYLAND_DISPLAY later has no effect
// until the program restarts. Tests build their own choice with ChooseTextTools.
//
// THREAD-SAFETY: a TextTools value is immutable once chosen; ReadAll and WriteAll run one child
// process per call and may be called from any thread at the same time.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vellumix::tools {

// Every text read and write fails with this when no usable tool was found.
inline constexpr base::ErrorKind ErrNoClipboardTools{
    "No clipboard utilities available. Please install xsel, xclip or wl-clipboard."};

// How long one paste or copy tool may run before it is killed. The tools talk to the program
// that owns the clipboard; a frozen owner must not freeze the poll loop or a paste with it.
inline constexpr std::chrono::milliseconds kTextToolTimeout{5000};

// A command line: the program (as found on the search path when the choice was made) and its
// arguments.
struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
};

// The environment the choice is made from.
struct ToolEnvironment {
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string path;            // PATH, searched for the tools
};

struct TextTools {
  ToolCommand paste;
  ToolCommand copy;
  // No row found its tools: every read and write fails with ErrNoClipboardTools.
  bool noTools = false;
  // The copy tool writing the primary selection instead ("xclip -in -selection primary", "xsel
  // --input --primary", "wl-copy --primary"); an empty program where the row has none.
  ToolCommand copyPrimary;
};

// Tries, in order: wl-paste/wl-copy (only when WAYLAND_DISPLAY is set, and only when both are
// found), xclip, xsel; noTools when none is found. Programs of the row taken are recorded with the
// path where they were found.
TextTools ChooseTextTools(const ToolEnvironment& env);

// The choice for this process, made from its own environment on the first call.
const TextTools& ProcessTextTools();

// What a failed paste-tool run left behind: the error and what the tool wrote on standard error.
struct ReadAllFailure {
  base::Error error;
  std::string stderrText;
};

// Runs the paste tool and returns its standard output byte for byte. A start failure, a non-zero
// exit
// ("exit status 1") or a run over kTextToolTimeout ("timed out after 5s") is a failure.
std::expected<std::string, ReadAllFailure> ReadAll(const TextTools& tools);

// Starts the copy tool, feeds it `text` on standard input and waits for it to exit.
base::Status WriteAll(const TextTools& tools, std::string_view text);

// The tools chosen have no command for the primary selection.
inline constexpr base::ErrorKind ErrNoPrimaryTool{
    "clipboard: no clipboard tool writes the primary selection"};

// As WriteAll, into the primary selection (what a middle click or shift+Insert pastes in a
// terminal). Fails with ErrNoPrimaryTool when the tools have no command for it.
base::Status WritePrimary(const TextTools& tools, std::string_view text);

}  // namespace vellumix::tools
