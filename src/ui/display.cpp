/*
 * Builds the strings and rectangles a clip row shows, keeping no state between calls. Both text
 * functions walk UTF-8 one code point at a time with base::DecodeRune and swap unprintable ones
 * for base::kReplacementChar; the preview also collapses blanks and stops early, while the
 * multi-line form keeps line breaks. Ages come from a second and nanosecond difference, sorted
 * into ever coarser units. The stack layout moves a y offset down the visible items.
 */
#include "ui/display.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/strings.h"

namespace vellumix::ui {

namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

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
    const base::DecodedRune r = base::DecodeRune(text.substr(i));
    i += static_cast<std::size_t>(r.width);
    char32_t c = r.cp;
    if (base::IsSpace(c)) {
      // Nothing is written yet: the blank goes out only when a visible character follows, so
      // trailing white space vanishes, and an empty `out` drops leading white space.
      pendingBlank = !out.empty();
      continue;
    }
    // A blank still pending will separate the two characters, so the one before it does not count
    // as a neighbour.
    const char32_t before = pendingBlank || out.empty() ? 0 : out.back();
    // Only a joiner needs to know what follows it.
    const char32_t after = c == 0x200D && i < text.size() ? base::DecodeRune(text.substr(i)).cp : 0;
    if (isControl(c) || base::ShowsAsMark(before, c, after)) c = base::kReplacementChar;
    if (pendingBlank) {
      out.push_back(' ');
      pendingBlank = false;
      // With maxChars 3, "abc d" reaches four code points at this blank; that already proves a
      // cut, and the result is "ab…".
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

std::string visibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  char32_t before = 0;
  while (i < text.size()) {
    const base::DecodedRune r = base::DecodeRune(text.substr(i));
    i += static_cast<std::size_t>(r.width);
    const char32_t after =
        r.cp == 0x200D && i < text.size() ? base::DecodeRune(text.substr(i)).cp : 0;
    const bool kept = r.cp == U'\n' || r.cp == U'\r' || r.cp == U'\t';
    base::AppendUTF8(out, !kept && (isControl(r.cp) || base::ShowsAsMark(before, r.cp, after))
                              ? base::kReplacementChar
                              : r.cp);
    before = r.cp;
  }
  return out;
}

std::string relativeTime(const domain::Time& t, const domain::Time& now) {
  using namespace std::chrono;
  const std::int64_t ds = (now.Seconds() - t.Seconds()).count();
  // May be negative: from 10.9 s to 70.1 s, ds is 60 and dn is -800,000,000, so ns is 59.2 billion
  // and secs 59, still "just now".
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
    // Counts full 24-hour spans, not calendar days: 47 hours gives 1, "yesterday", and 48 hours
    // gives 2.
    const std::int64_t d = (secs / 3600) / 24;
    return d == 1 ? std::string("yesterday") : std::to_string(d) + " days ago";
  }
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor rounds down, so a time before 1970 also falls on its own day.
  const year_month_day ymd{floor<days>(t.Seconds())};
  return std::string(kMonths[static_cast<unsigned>(ymd.month()) - 1]) + " " +
         std::to_string(static_cast<unsigned>(ymd.day()));
}

std::string relativeTime(const domain::Time& t) { return relativeTime(t, domain::Time::Now()); }

std::vector<QRectF> TightVBox::Layout(std::span<const Item> items, QSizeF size) const {
  std::vector<QRectF> rects;
  rects.reserve(items.size());
  qreal y = 0;
  for (const Item& item : items) {
    if (!item.visible) {
      // Keeps the result's indices matching `items`; y stays put, so a hidden item adds no gap
      // either.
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
  // Heights 20 and 15 with gap -4 give 31, the bottom edge of Layout's second rectangle, which
  // starts at 16.
  if (items.size() > 1 && gap < 0 && visible > 1) height += (visible - 1) * gap;
  return {width, height};
}

}  // namespace vellumix::ui
