#pragma once
// The text that tests/x11_owner serves for "big-text <bytes>", for tests to compare with: lines
// of 16 bytes that each hold their own offset ("000000000000016\n" ...), cut to the size, the
// last byte '!'. Every part of it differs from every other, so a chunk of a transfer that is
// lost, repeated or put in the wrong place shows.

#include <cstddef>
#include <cstdio>
#include <string>

namespace vellumix::testing {

inline std::string BigText(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 16);
  char line[24];
  while (text.size() < bytes) {
    std::snprintf(line, sizeof line, "%015zu\n", text.size());
    text += line;
  }
  text.resize(bytes);
  if (!text.empty()) text.back() = '!';
  return text;
}

}  // namespace vellumix::testing
