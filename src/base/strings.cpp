/*
 * Reads UTF-8 and builds the text shown in logs and messages. DecodeRune is the base of the
 * reading side: Quote, DecodeUTF8, ValidUTF8 and TrimSpace call it on the front of a view and then
 * move on by the width it returns. Those loops end because the width is at least 1 for any
 * non-empty input. The number formatters work on unsigned magnitudes and share appendUnsigned. No
 * function here keeps state between calls.
 */
#include "base/strings.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/unicode_internal.h"

namespace vellumix::base {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// IsPrint searches this table by bisection, so the ranges must be sorted by `first` and must not
// overlap. Both ends are inclusive.
constexpr CodePointRange kPrintableRanges[] = {
#include "base/unicode_print.inc"
};

// Writes the lowest `digits` hex digits of `value`, highest first, padded with zeros: 0x7F with
// two digits takes shifts 4 and 0 and gives \x7f. Bits above those digits are dropped, so the
// caller picks a large enough count.
void appendHexEscape(std::string& out, char kind, std::uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLowerHex[(value >> shift) & 0xF]);
  }
}

// The quote and the backslash must be tested before IsPrint, which accepts both and would let them
// through unescaped.
void appendEscapedRune(std::string& out, char32_t r) {
  if (r == U'"' || r == U'\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    AppendUTF8(out, r);
    return;
  }
  switch (r) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < U' ' || r == 0x7F) {
    appendHexEscape(out, 'x', r, 2);
  } else if (r < 0x10000) {
    appendHexEscape(out, 'u', r, 4);
  } else {
    appendHexEscape(out, 'U', r, 8);
  }
}

// Writes the decimal digits of `v` (no sign).
void appendUnsigned(std::string& out, std::uint64_t v) {
  // Twenty characters hold the largest 64-bit value, 18446744073709551615. The digits come out
  // lowest first and are then written backwards.
  char buf[20];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

// Appends the fraction of v / 10^prec as ".ddd" without trailing zeros (nothing when it is zero)
// and returns v / 10^prec.
std::uint64_t appendFraction(std::string& out, std::uint64_t v, int prec) {
  // Room for nine digits, so `prec` must not exceed 9.
  std::array<char, 9> digits{};
  bool print = false;
  int n = 0;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Digits arrive from the right, and zeros are skipped only until the first other digit. With
    // `prec` 3, 1500 gives ".5" and 1050 gives ".05"; both return 1.
    print = print || digit != 0;
    if (print) digits[n++] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) {
    out.push_back('.');
    while (n > 0) out.push_back(digits[--n]);
  }
  return v;
}

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0, false};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  const DecodedRune bad{kReplacementChar, 1, false};
  // Lead byte: sequence length and the allowed range of the second byte (which rules out
  // overlong forms, surrogates and code points beyond U+10FFFF).
  int len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  // Bytes 0x80-0xBF cannot lead a sequence, 0xC0 and 0xC1 could only start overlong forms, and
  // 0xF5 and up would pass U+10FFFF. All of them fall through to `bad`.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  if (s.size() < static_cast<std::size_t>(len)) return bad;
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return bad;
    // Each continuation byte adds six bits. For E2 82 AC, `cp` goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len, true};
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const auto* end = std::end(kPrintableRanges);
  // Finds the first range that starts after `r`; only the range just before it can contain `r`.
  const auto* it =
      std::upper_bound(std::begin(kPrintableRanges), end, r,
                       [](char32_t v, const CodePointRange& range) { return v < range.first; });
  if (it == std::begin(kPrintableRanges)) return false;
  --it;
  return r <= it->last;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (!d.valid) {
      // The byte is taken from the input because `d.cp` is just the replacement character here. A
      // U+FFFD really present in the text decodes as valid and goes the other way.
      appendHexEscape(out, 'x', static_cast<unsigned char>(s[0]), 2);
    } else {
      appendEscapedRune(out, d.cp);
    }
    s.remove_prefix(static_cast<std::size_t>(d.width));
  }
  out.push_back('"');
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  const bool neg = count < 0;
  // Negating in unsigned arithmetic keeps the most negative value correct.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string out;
  if (neg) out.push_back('-');
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    int prec = 0;
    std::string_view unit;
    if (u < 1'000) {
      unit = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      unit = "\u00B5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac;
    // The fraction is split off into its own string first, since it is made of the low digits but
    // must follow the whole part: 3200 ns leaves 3 in `u` and ".2" in `frac`.
    u = appendFraction(frac, u, prec);
    appendUnsigned(out, u);
    out += frac;
    out += unit;
    return out;
  }
  std::string frac;
  // From here `u` counts whole seconds: 90,500,000,000 ns gives ".5" and 90, written as "1m30.5s".
  u = appendFraction(frac, u, 9);
  const std::uint64_t seconds = u % 60;
  const std::uint64_t minutes = u / 60 % 60;
  const std::uint64_t hours = u / 3600;
  if (hours > 0) {
    appendUnsigned(out, hours);
    out.push_back('h');
  }
  // Tests the total, not `minutes`, so that a zero in the middle is kept: 3600 seconds give
  // "1h0m0s".
  if (u >= 60) {
    appendUnsigned(out, minutes);
    out.push_back('m');
  }
  appendUnsigned(out, seconds);
  out += frac;
  out.push_back('s');
  return out;
}

std::vector<char32_t> DecodeUTF8(std::string_view s) {
  std::vector<char32_t> out;
  // A code point takes at least one byte, so this is always enough.
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    out.push_back(d.cp);
    s.remove_prefix(static_cast<std::size_t>(d.width));
  }
  return out;
}

void AppendUTF8(std::string& out, char32_t cp) {
  // Surrogates and values beyond U+10FFFF have no valid encoding; U+FFFD is written for them, so
  // the output stays valid UTF-8.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (!d.valid) return false;
    s.remove_prefix(static_cast<std::size_t>(d.width));
  }
  return true;
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool IsHiddenFormat(char32_t cp) {
  switch (cp) {
    case 0x061C:  // arabic letter mark
    case 0x2060:  // word joiner
    case 0xFEFF:  // zero-width no-break space (byte order mark)
      return true;
    default:
      return (cp >= 0x200B && cp <= 0x200F) ||  // zero-width space, (non-)joiner, LRM, RLM
             (cp >= 0x202A && cp <= 0x202E) ||  // embeddings and overrides
             (cp >= 0x2066 && cp <= 0x2069);    // isolates
  }
}

namespace {

// The pictographs that emoji sequences join: the Supplementary Symbols and Pictographs planes'
// emoji blocks, the older symbol blocks with emoji in them (dingbats, miscellaneous symbols,
// arrows, technical), and the skin tones (U+1F3FB-U+1F3FF, inside the first range).
bool isPictograph(char32_t cp) {
  return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) ||
         (cp >= 0x2300 && cp <= 0x23FF) || (cp >= 0x2190 && cp <= 0x21FF) ||
         (cp >= 0x2B00 && cp <= 0x2BFF) || cp == 0x00A9 || cp == 0x00AE || cp == 0x2122;
}

}  // namespace

bool JoinsEmoji(char32_t before, char32_t after) {
  return (isPictograph(before) || before == 0xFE0F) && isPictograph(after);
}

std::string_view TrimSpace(std::string_view s) {
  // `start` equal to the size means that nothing to keep has been found yet; `i` never reaches
  // that value inside the loop.
  std::size_t start = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s.substr(i));
    const std::size_t next = i + static_cast<std::size_t>(d.width);
    // A space followed by stray continuation bytes is read with them as one malformed character
    // (SQLite's full-text tokenizer does so): trimming it would start the text inside that one.
    const bool strayAfter =
        d.width > 1 && next < s.size() && (static_cast<unsigned char>(s[next]) & 0xC0) == 0x80;
    if (!d.valid || !IsSpace(d.cp) || strayAfter) {
      if (start == s.size()) start = i;
      // Moves past every kept character, so inner spaces stay and trailing ones fall outside: " a
      // b " ends with `start` 1 and `end` 4.
      end = next;
    }
    i = next;
  }
  if (start == s.size()) return {};
  return s.substr(start, end - start);
}

std::vector<std::string_view> Split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      // After a trailing separator `start` equals the size, which substr allows, and the last
      // piece is empty.
      pieces.push_back(s.substr(start));
      return pieces;
    }
    pieces.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string FormatInt(std::int64_t n) {
  const bool neg = n < 0;
  // Negating after the cast also handles the lowest value, whose magnitude does not fit in a
  // signed 64-bit integer.
  const std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits;
  appendUnsigned(digits, u);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (neg) out.push_back('-');
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three, never before the first:
    // 1234567 gets them at `i` 1 and 4. The sign is kept out of `digits`, so it does not shift the
    // groups.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace vellumix::base
