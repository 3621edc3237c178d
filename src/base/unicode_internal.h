#pragma once
// The printable-character test shared by strings.cpp and logger.cpp.
// Internal to base/; other components use the helpers in strings.h.
//
// THREAD-SAFETY: pure functions.

#include <string_view>

#include "base/strings.h"

namespace vellumix::base {

// True for letters, marks, numbers, punctuation, symbols and the ASCII space; false for other
// spaces, controls, format characters, surrogates, private-use and unassigned code points.
bool IsPrint(char32_t r);

}  // namespace vellumix::base
