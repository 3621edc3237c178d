// The shortcut parser over arbitrary text: a parsed shortcut parses again to itself.
#include "fuzz/fuzz_check.h"
#include "platform/hotkeys/manager.h"

using vellumix::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vellumix::fuzz::AsText(data, size);
  auto parsed = vellumix::hotkeys::ParseShortcut(text);
  if (!parsed) return 0;
  Check(parsed->Key != 0, "a parsed shortcut has a keysym");
  auto again = vellumix::hotkeys::ParseShortcut(parsed->Raw);
  Check(again.has_value(), "the raw text of a parsed shortcut parses");
  Check(again->Key == parsed->Key && again->Mods == parsed->Mods, "parsing is stable");
  return 0;
}
