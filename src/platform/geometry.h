#pragma once
// Positions and rectangles on the desktop, in root-window coordinates, pixels.

#include <cstdint>

namespace vellumix::platform {

struct Rect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Position {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Position&) const = default;
};

}  // namespace vellumix::platform
