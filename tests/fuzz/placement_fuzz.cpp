// The parsers of `xdotool getmouselocation --shell` and `xrandr --current` output over arbitrary
// bytes: the screen list is never empty and the screen for the pointer is one of it.
#include <algorithm>

#include "fuzz/fuzz_check.h"
#include "ui/placement.h"

using vellumix::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vellumix::fuzz::AsText(data, size);
  const auto point = vellumix::ui::parseMouseLocation(text);
  const auto screens = vellumix::ui::parseScreens(text);
  Check(!screens.empty(), "the screen list is never empty");
  const auto screen = vellumix::ui::screenForPoint(screens, point.x, point.y);
  Check(std::find(screens.begin(), screens.end(), screen) != screens.end(),
        "the chosen screen is one of the list");
  return 0;
}
