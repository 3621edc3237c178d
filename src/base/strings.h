#pragma once
// Small text helpers shared by every component: quoting a value for the log and error texts,
// duration formatting, UTF-8 decoding.
//
// In the error texts that headers list, <cause> stands for the text of the error underneath,
// "<name>" for a value quoted as Quote does and <id> for a number written in decimal.
//
// THREAD-SAFETY: pure functions.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumix::base {

// `s` in double quotes with backslash escapes, the form every quoted value in the log and in
// error texts takes: \a \b \f \n \r \t \v \\ \" for those characters, \xNN for each byte of an
// invalid UTF-8 sequence and for other control characters below U+0080, \uNNNN / \UNNNNNNNN for
// non-printable code points beyond ASCII; printable code points (including non-ASCII letters) stay
// as they are.
std::string Quote(std::string_view s);

// A duration in the compact form the log uses: the largest units first, the last one with the
// fraction it needs and no trailing zeros: "0s", "1.5s", "250ms", "1m30s", "3.2µs", "1h2m3.5s",
// "-2s".
std::string FormatDuration(std::chrono::nanoseconds d);

// One code point decoded from the front of a text.
struct DecodedRune {
  char32_t cp;  // the code point, or U+FFFD when invalid
  int width;    // bytes consumed: 1 for an invalid byte, 0 only for empty input
  bool valid;
};

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the first code point of `s`. Overlong forms, surrogates, code points beyond U+10FFFF
// and truncated sequences are invalid and consume exactly one byte.
DecodedRune DecodeRune(std::string_view s);

// Decodes UTF-8 into code points; each byte of an invalid sequence becomes U+FFFD.
std::vector<char32_t> DecodeUTF8(std::string_view s);
// Encodes one code point as UTF-8 and appends it to `out`.
void AppendUTF8(std::string& out, char32_t cp);
// True when `s` is valid UTF-8.
bool ValidUTF8(std::string_view s);

// True for Unicode white space (the ASCII blanks, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t cp);

// True for the characters that change how the text around them reads, or hide inside it, without
// showing themselves: the bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) and the zero-width characters (U+200B-U+200D, U+2060, U+FEFF). What shows a
// clip to the user shows these as a visible mark instead (the stored text keeps them).
bool IsHiddenFormat(char32_t cp);

// True when a zero-width joiner (U+200D) between `before` and `after` builds one emoji out of two
// (a family, "woman technologist", a rainbow flag): both are pictographs (`before` may also be
// the emoji presentation selector U+FE0F or a skin tone). There it hides nothing, and showing it
// as a mark would break the picture apart.
bool JoinsEmoji(char32_t before, char32_t after);

// Whether `cp` at this place is shown as a mark: IsHiddenFormat, except a joiner inside an emoji
// (JoinsEmoji). `before` and `after` are the code points beside it (0 at either end).
inline bool ShowsAsMark(char32_t before, char32_t cp, char32_t after) {
  return IsHiddenFormat(cp) && !(cp == 0x200D && JoinsEmoji(before, after));
}

// `s` without white space (IsSpace) at either end. Invalid UTF-8 is never white space, nor is a
// multi-byte space followed by stray continuation bytes (one malformed character to a reader).
std::string_view TrimSpace(std::string_view s);

// The pieces of `s` between the separators: "a+b" gives {"a", "b"}, "" gives {""}, "a+" gives
// {"a", ""}. The pieces point into `s`.
std::vector<std::string_view> Split(std::string_view s, char separator);

// A signed integer with a comma before every group of three digits from the right ("1,234,567").
std::string FormatInt(std::int64_t n);

}  // namespace vellumix::base
