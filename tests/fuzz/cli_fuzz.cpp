// The switch parser over arbitrary argument lists (the input split at newlines).
#include <string>
#include <vector>

#include "control/cli.h"
#include "fuzz/fuzz_check.h"

using vellumix::fuzz::Check;

// Each input line becomes one argument, and an empty input a single empty one. Properties are
// checked only when the parser asks to exit; otherwise returning without a crash is the whole
// test.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vellumix::fuzz::AsText(data, size);
  const std::vector<std::string> args = vellumix::fuzz::AsArgs(text);
  const auto parsed = vellumix::app::ParseCommandLine("vellumix", args);
  if (parsed.exit) {
    Check(parsed.exit->status == 0 || parsed.exit->status == 2, "exit status is 0 or 2");
    Check(!parsed.exit->output.empty(), "an ending parse says why");
  }
  return 0;
}
