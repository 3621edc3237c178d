// The parsers of `xdotool getmouselocation --shell` and `xrandr --current` output over arbitrary
// bytes, and the placement arithmetic over what they give: every monitor listed has a size, and
// the screen for the pointer is one of the list.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/tools/windows.h"
#include "ui/placement.h"

using vellumix::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vellumix::fuzz::AsText(data, size);
  const auto point = vellumix::tools::ParseMouseLocation(text);
  std::vector<vellumix::ui::ScreenRect> screens;
  for (const auto& m : vellumix::tools::ParseMonitors(text)) {
    screens.push_back({m.x, m.y, m.width, m.height});
  }
  if (screens.empty()) screens.push_back(vellumix::ui::kDefaultScreen);
  const auto screen = vellumix::ui::screenForPoint(screens, point.x, point.y);
  Check(std::find(screens.begin(), screens.end(), screen) != screens.end(),
        "the chosen screen is one of the list");
  return 0;
}
