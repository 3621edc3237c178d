#pragma once
// Small display helpers for the popup's rows and the settings window's statistics: the one-line
// preview of a clip's text, "how long ago", counts with thousands separators, and the vertical
// stacking of a row's two text lines with a negative gap.
//
// THREAD-SAFETY: pure functions; safe from any thread.

#include <QRectF>
#include <QSizeF>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/clip.h"

namespace vellumix::ui {

// A one-line preview of at most `maxChars` code points: runs of white space (Unicode) become one
// blank, leading and trailing white space disappear, and a longer result is cut to maxChars - 1
// code points followed by "…" ("…" alone for maxChars 1). Empty for maxChars <= 0, empty text and
// text of white space only. Invalid UTF-8 bytes, control characters and the hidden formatting
// characters (bidirectional controls, zero-width characters: base::IsHiddenFormat) each show as
// U+FFFD, so the result is always valid UTF-8 that reads as it is stored. Reads no more of `text`
// than it needs: a megabyte of text costs as much as its first few dozen characters.
std::string normalizePreviewText(std::string_view text, int maxChars);

// `text` for a multi-line view of a clip (the row's tooltip): line breaks (\n, \r) and tabs stay,
// every other control character, hidden formatting character and invalid UTF-8 byte shows as
// U+FFFD, as in the preview.
std::string visibleText(std::string_view text);

// How long before `now` the time point `t` lies: "just now" (under a minute, also for a time in
// the future), "1 minute ago" / "<n> minutes ago", "1 hour ago" / "<n> hours ago", "yesterday" /
// "<n> days ago" (under 7 days), else the UTC date as abbreviated month and day ("Mar 5").
std::string relativeTime(const domain::Time& t, const domain::Time& now);
// The same against the current time.
std::string relativeTime(const domain::Time& t);

// The layout of a vertical stack whose items may overlap (a negative gap): the popup row's
// preview line over its time line.
struct TightVBox {
  struct Item {
    QSizeF minSize;
    bool visible = true;
  };

  float gap = 0;

  // The rectangles of `items` in a container of `size`: each visible item spans the container's
  // width at its own minimum height, placed below the previous one plus `gap`. Hidden items get
  // an empty rectangle and take no room.
  std::vector<QRectF> Layout(std::span<const Item> items, QSizeF size) const;
  // The widest visible minimum width and the sum of the visible minimum heights; a negative gap
  // adds (visible - 1) * gap when there is more than one item (a positive gap is not counted).
  QSizeF MinSize(std::span<const Item> items) const;
};

}  // namespace vellumix::ui
