#include "ui/display.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/strings.h"

namespace vellumix::ui {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// White space as Unicode defines it: the ASCII blanks, NEL, NBSP and the space separators.
bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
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
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Decodes one code point at `s[i]`, advancing i; an invalid sequence consumes one byte and
// gives U+FFFD.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

std::string plural(std::int64_t n, const char* one, const char* many) {
  if (n == 1) return one;
  return std::to_string(n) + many;
}

}  // namespace

std::string normalizePreviewText(std::string_view text, int maxChars) {
  if (maxChars <= 0 || text.empty()) return {};
  const auto limit = static_cast<std::size_t>(maxChars);
  // Collect at most limit + 1 code points of the collapsed text: one more than fits tells that
  // the preview must be cut, and nothing after it matters.
  std::vector<char32_t> out;
  out.reserve(std::min<std::size_t>(limit + 1, 64));
  bool pendingBlank = false;
  std::size_t i = 0;
  while (i < text.size() && out.size() <= limit) {
    char32_t c = nextCodePoint(text, i);
    if (isSpace(c)) {
      pendingBlank = !out.empty();
      continue;
    }
    if (isControl(c)) c = kReplacement;
    if (pendingBlank) {
      out.push_back(' ');
      pendingBlank = false;
      if (out.size() > limit) break;
    }
    out.push_back(c);
  }
  std::string result;
  if (out.size() <= limit) {
    for (char32_t c : out) base::AppendUTF8(result, c);
    return result;
  }
  if (limit == 1) return "…";
  for (std::size_t k = 0; k + 1 < limit; ++k) base::AppendUTF8(result, out[k]);
  result += "…";
  return result;
}

std::string relativeTime(const domain::Time& t, const domain::Time& now) {
  using namespace std::chrono;
  const std::int64_t ds = (now.Seconds() - t.Seconds()).count();
  const std::int64_t dn = static_cast<std::int64_t>(now.Nanoseconds()) - t.Nanoseconds();
  constexpr std::int64_t kWeek = 168 * 3600;
  // Whole seconds of the elapsed time, truncated toward zero; a difference beyond a week needs
  // no precision (and could overflow nanoseconds).
  std::int64_t secs;
  if (ds > 2 * kWeek) {
    secs = ds;
  } else if (ds < -2 * kWeek) {
    secs = -1;
  } else {
    const std::int64_t ns = ds * 1'000'000'000 + dn;
    secs = ns / 1'000'000'000;
    if (ns < 0) secs = -1;
  }
  if (secs < 60) return "just now";
  if (secs < 3600) return plural(secs / 60, "1 minute ago", " minutes ago");
  if (secs < 24 * 3600) return plural(secs / 3600, "1 hour ago", " hours ago");
  if (secs < kWeek) {
    const std::int64_t d = (secs / 3600) / 24;
    return d == 1 ? std::string("yesterday") : std::to_string(d) + " days ago";
  }
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const year_month_day ymd{floor<days>(t.Seconds())};
  return std::string(kMonths[static_cast<unsigned>(ymd.month()) - 1]) + " " +
         std::to_string(static_cast<unsigned>(ymd.day()));
}

std::string relativeTime(const domain::Time& t) { return relativeTime(t, domain::Time::Now()); }

std::string formatInt(std::int64_t n) {
  const bool negative = n < 0;
  // Work on the magnitude as unsigned so that the smallest int64 has one too.
  std::uint64_t mag = negative ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
  const std::string digits = std::to_string(mag);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (negative) out += '-';
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

std::vector<QRectF> TightVBox::Layout(std::span<const Item> items, QSizeF size) const {
  std::vector<QRectF> rects;
  rects.reserve(items.size());
  qreal y = 0;
  for (const Item& item : items) {
    if (!item.visible) {
      rects.emplace_back();
      continue;
    }
    rects.emplace_back(0, y, size.width(), item.minSize.height());
    y += item.minSize.height() + gap;
  }
  return rects;
}

QSizeF TightVBox::MinSize(std::span<const Item> items) const {
  qreal width = 0;
  qreal height = 0;
  int visible = 0;
  for (const Item& item : items) {
    if (!item.visible) continue;
    ++visible;
    width = std::max(width, item.minSize.width());
    height += item.minSize.height();
  }
  if (items.size() > 1 && gap < 0 && visible > 1) height += (visible - 1) * gap;
  return {width, height};
}

}  // namespace vellumix::ui
