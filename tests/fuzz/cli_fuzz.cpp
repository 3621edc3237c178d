// The switch parser over arbitrary argument lists (the input split at newlines).
#include <string>
#include <vector>

#include "app/cli.h"
#include "fuzz/fuzz_check.h"

using vellumix::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vellumix::fuzz::AsText(data, size);
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  const auto parsed = vellumix::app::ParseCommandLine("vellumix", args);
  if (parsed.exit) {
    Check(parsed.exit->status == 0 || parsed.exit->status == 2, "exit status is 0 or 2");
    Check(!parsed.exit->output.empty(), "an ending parse says why");
  }
  return 0;
}
