#pragma once
// The popup's clip list: the row data prepared off the GUI thread, the list model, the delegate
// that paints a row (preview over time, thumbnail, pin and delete buttons, pinned tint), and the
// view that turns clicks on the two buttons into signals instead of selections.
//
// Only visible rows are painted; a row costs nothing until it scrolls into view.
//
// THREAD-SAFETY: MakeRow, SortRows and LowerForSearch are pure and may run on any thread; the
// model, delegate and view belong to the GUI thread.

#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/clip.h"

class QSvgRenderer;

namespace vellumix::ui {

// The most characters of a clip's text a row's preview holds; the row shows as many of them as its
// width takes, elided with "…" by the font's measure.
inline constexpr int kPreviewChars = 200;
// The most characters of a clip's text shown in its tooltip.
inline constexpr int kTooltipChars = 500;

// One row of the list: a copy of the clip and what is derived from it once per load.
struct ClipRowData {
  domain::Clip clip;
  QString preview;       // "[image]" or the normalized preview of kPreviewChars
  std::string lower;     // the content lower-cased for the search filter (empty for images)
  QImage thumbnail;      // image clips: the stored thumbnail, null when missing or unreadable
  QString thumbPath;     // image clips: the thumbnail's file, for the tooltip
  QString tooltip;       // text clips: up to kTooltipChars of the content
  bool complete = true;  // false when clip.Content is only the beginning of the stored text
};
using ClipRowPtr = std::shared_ptr<ClipRowData>;
using ClipRows = std::vector<ClipRowPtr>;

// Unicode lower-casing, code point by code point; invalid UTF-8 bytes become U+FFFD.
std::string LowerForSearch(std::string_view text);

// The row for `clip`: preview, search text, tooltip and, for an image, the thumbnail read from
// the image store's thumbnail file and scaled to `thumbHeight` pixels high.
ClipRowPtr MakeRow(domain::Clip clip, int thumbHeight);

// The contrast ratio of two opaque colours as the accessibility guidelines define it (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// Pinned rows first, then newer CreatedAt first; equal rows keep their order.
void SortRows(ClipRows& rows);

// The rows of `rows` whose clip ID is not `id`, in order.
ClipRows removeByID(const ClipRows& rows, std::int64_t id);

class ClipListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  // The clip ID of a row (qint64), for tests and the view.
  static constexpr int kClipIDRole = Qt::UserRole + 1;
  // 1 for a pinned row, 0 otherwise.
  static constexpr int kPinnedRole = Qt::UserRole + 2;

  explicit ClipListModel(QObject* parent = nullptr);

  // Replaces every row (a model reset).
  void SetRows(ClipRows rows);
  const ClipRows& Rows() const { return rows_; }
  // The row at `row`, or null when out of range.
  const ClipRowData* At(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  ClipRows rows_;
};

// Geometry and painting of one row.
class ClipRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  enum class Button { None, Pin, Delete };

  explicit ClipRowDelegate(QObject* parent = nullptr);
  ~ClipRowDelegate() override;

  // The height of every row for the view's font.
  static int RowHeight(const QFont& font);
  // The two buttons' rectangles inside a row's rectangle.
  static QRect ButtonRect(const QRect& row, Button button);
  // The preview as a row `row` wide shows it in `font`: one line, elided with "…" to fit.
  static QString ShownPreview(const QString& preview, const QFont& font, const QRect& row,
                              int thumbWidth = 0);
  // Where the time line's text sits in a row `row`, in `font` (the preview's font).
  static QRect TimeRect(const QRect& row, const QFont& font, int thumbWidth = 0);
  // Which button, if any, lies under `pos` in the row `row`.
  static Button ButtonAt(const QRect& row, const QPoint& pos);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The button under the pointer, drawn with the hover colour.
  void SetHover(int row, Button button);

 private:
  void paintIcon(QPainter* painter, QSvgRenderer& icon, const QRect& box, bool hovered,
                 const QColor& color) const;

  std::unique_ptr<QSvgRenderer> pinOutlined_;
  std::unique_ptr<QSvgRenderer> pinFilled_;  // the struck-out pin (kept for the unpin hover)
  std::unique_ptr<QSvgRenderer> pinPinned_;  // a solid pin: the row is pinned
  std::unique_ptr<QSvgRenderer> delete_;
  mutable std::map<std::tuple<const QSvgRenderer*, qreal, QRgb>, QPixmap> iconCache_;
  int hoverRow_ = -1;
  Button hoverButton_ = Button::None;
};

// The list view: a click on a row's pin or delete button emits the matching signal on release
// over the same button and never changes the selection; every other press selects the row under
// it, and a left click (press and release on the same row) emits rowClicked, whether or not the
// row was selected before. A context-menu request over a row (the right button) emits
// rowMenuRequested; it selects the row but never clicks it.
class ClipListView : public QListView {
  Q_OBJECT
 public:
  explicit ClipListView(QWidget* parent = nullptr);

  // Where the row of `index` is painted, in viewport coordinates: its visual rectangle no wider
  // than the viewport. The list lays its rows out once at the width it had then, which is wider
  // than the viewport once a scroll bar has come; rows are painted cut to the viewport, and the
  // buttons are found where they are painted.
  QRect PaintedRect(const QModelIndex& index) const;

 signals:
  void pinClicked(qint64 clipID, int row);
  void deleteClicked(qint64 clipID, int row);
  void rowClicked(int row);
  // `globalPos`: where the menu goes.
  void rowMenuRequested(int row, const QPoint& globalPos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // Keeps the viewport a whole number of rows high, so the last visible row is never cut by
  // whatever lies below the list.
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  ClipRowDelegate::Button buttonAt(const QPoint& pos, QModelIndex* index) const;
  void updateHover(const QPoint& pos);

  QPersistentModelIndex pressedIndex_;
  ClipRowDelegate::Button pressedButton_ = ClipRowDelegate::Button::None;
  // The row a left press outside the buttons landed on: a release over it clicks it.
  QPersistentModelIndex pressedRow_;
};

}  // namespace vellumix::ui
