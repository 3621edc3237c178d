#pragma once
// UTF-8 decoding and the printable-character test shared by strings.cpp and logger.cpp.
// Internal to base/; other components use the helpers in strings.h.
//
// THREAD-SAFETY: pure functions.

#include <string_view>

namespace vellumix::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t cp;  // the code point, or U+FFFD when invalid
  int width;    // bytes consumed: 1 for an invalid byte, 0 only for empty input
  bool valid;
};

// Decodes the first code point of `s`. Overlong forms, surrogates, code points beyond U+10FFFF
// and truncated sequences are invalid and consume exactly one byte.
DecodedRune DecodeRune(std::string_view s);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space; false for other
// spaces, controls, format characters, surrogates, private-use and unassigned code points.
bool IsPrint(char32_t r);

}  // namespace vellumix::base
