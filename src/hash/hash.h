#pragma once
// The content hash that identifies a clip: SHA-256 as 64 lower-case hexadecimal digits.
//
// THREAD-SAFETY: pure functions.

#include <string>
#include <string_view>

namespace vellumix::hash {

// SHA-256 of `data`: each of the 32 digest bytes as two lower-case hexadecimal digits, high half
// first. The empty input gives the digest of the empty string.
std::string Bytes(std::string_view data);

// Bytes of the text's UTF-8 bytes; the hash of a text clip.
std::string String(std::string_view text);

}  // namespace vellumix::hash
