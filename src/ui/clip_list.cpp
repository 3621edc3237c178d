#include "ui/clip_list.h"

#include <QChar>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "base/strings.h"
#include "images/storage.h"
#include "ui/display.h"
#include "ui/theme.h"

// Resources of a static library are registered by hand, once, outside any namespace.
static void initUiResources() { Q_INIT_RESOURCE(ui); }

namespace vellumix::ui {

namespace {

constexpr int kPad = 4;          // around the row's content
constexpr int kLabelPad = 4;     // above and below the preview text, as a label has
constexpr int kIconSize = 15;    // the SVG icons
constexpr int kButtonSize = 27;  // a flat button around an icon
constexpr float kStackGap = -4;  // the time line overlaps the preview line

QFont timeFont(const QFont& base) {
  QFont f = base;
  f.setItalic(true);
  if (base.pointSizeF() > 0) {
    f.setPointSizeF(base.pointSizeF() * 10.0 / 14.0);
  } else if (base.pixelSize() > 0) {
    f.setPixelSize(std::max(8, base.pixelSize() * 10 / 14));
  }
  return f;
}

struct RowLayout {
  QRect thumb;    // empty when the row has no thumbnail
  QRect preview;  // the preview line's text rectangle
  QRect time;     // the time line's text rectangle
};

RowLayout layoutRow(const QRect& row, const QFont& font, bool hasThumb, int thumbWidth) {
  const QFontMetrics fm(font);
  const QFontMetrics tm(timeFont(font));
  const TightVBox::Item items[] = {{QSizeF(0, fm.height() + 2 * kLabelPad)},
                                   {QSizeF(0, tm.height())}};
  const TightVBox box{.gap = kStackGap};
  const QSizeF min = box.MinSize(items);
  RowLayout out;
  int left = row.left() + kPad;
  if (hasThumb) {
    const int h = row.height() - 2 * kPad;
    out.thumb = QRect(left, row.top() + kPad, thumbWidth, h);
    left += thumbWidth + kPad;
  }
  const int right = ClipRowDelegate::ButtonRect(row, ClipRowDelegate::Button::Pin).left() - kPad;
  const int top = row.top() + (row.height() - static_cast<int>(min.height())) / 2;
  const auto rects = box.Layout(items, QSizeF(std::max(0, right - left), min.height()));
  out.preview = rects[0].toRect().translated(left, top).adjusted(kPad, kLabelPad, 0, -kLabelPad);
  out.time = rects[1].toRect().translated(left, top).adjusted(kPad, 0, 0, 0);
  return out;
}

// `top` (with its alpha) drawn over the opaque `bottom`.
QColor blendOver(const QColor& top, const QColor& bottom) {
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// The contrast every text and icon of a row keeps against what lies behind it.
constexpr double kMinContrast = 4.5;
// The contrast the quieter colours (time line, icons) are chosen for: their thin, antialiased
// strokes rarely cover a whole pixel, so the colour itself needs a margin for the pixels on
// screen to reach kMinContrast.
constexpr double kMutedContrast = 6.0;

// The first of `candidates` that reaches kMinContrast on `behind`, else the one that comes
// closest.
QColor strongestOn(const QColor& behind, std::initializer_list<QColor> candidates) {
  QColor best;
  double bestRatio = 0;
  for (const QColor& c : candidates) {
    const double ratio = contrastRatio(c, behind);
    if (ratio >= kMinContrast) return c;
    if (ratio > bestRatio) {
      bestRatio = ratio;
      best = c;
    }
  }
  return best;
}

// `muted` where it stands out from `behind` by kMutedContrast; otherwise the least step from it
// towards `strong` that does, so that secondary text and icons stay a shade quieter than the
// preview.
QColor mutedOn(const QColor& behind, const QColor& muted, const QColor& strong) {
  for (int step = 0; step <= 10; ++step) {
    const double t = step / 10.0;
    const QColor c =
        QColor::fromRgbF(static_cast<float>(muted.redF() * (1 - t) + strong.redF() * t),
                         static_cast<float>(muted.greenF() * (1 - t) + strong.greenF() * t),
                         static_cast<float>(muted.blueF() * (1 - t) + strong.blueF() * t));
    if (contrastRatio(c, behind) >= kMutedContrast) return c;
  }
  // On a mid-tone (the light variant's selection) even the text colour may fall short of the
  // margin: black or white, whichever stands out more, then.
  QColor best = strong;
  for (const QColor& c : {QColor(Qt::black), QColor(Qt::white)}) {
    if (contrastRatio(c, behind) > contrastRatio(best, behind)) best = c;
  }
  return best;
}

// The grey the row icons are drawn in where it is readable.
const QColor kIconGrey(0x8b, 0x8b, 0x8b);

QString plainTooltip(const QString& text) {
  return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

}  // namespace

std::string LowerForSearch(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    // Decode one sequence (invalid bytes become U+FFFD one by one) and lower-case it.
    const base::DecodedRune r = base::DecodeRune(text.substr(i));
    base::AppendUTF8(out, r.valid ? QChar::toLower(r.cp) : base::kReplacementChar);
    i += static_cast<std::size_t>(r.width);
  }
  return out;
}

ClipRowPtr MakeRow(domain::Clip clip, int thumbHeight) {
  auto row = std::make_shared<ClipRowData>();
  if (clip.Type == domain::ClipType::kImage) {
    row->preview = QStringLiteral("[image]");
    if (!clip.ImagePath.empty()) {
      row->thumbPath = QString::fromStdString(images::Storage::ThumbPath(clip.ImagePath));
      QImageReader reader(row->thumbPath);
      reader.setAutoTransform(false);
      // The store writes thumbnails of at most 128 px; anything much larger is not one of ours.
      const QSize size = reader.size();
      if (size.isValid() && size.width() <= 4096 && size.height() <= 4096) {
        QImage img = reader.read();
        if (!img.isNull() && thumbHeight > 0) {
          row->thumbnail = img.scaled(QSize(thumbHeight * 2, thumbHeight), Qt::KeepAspectRatio,
                                      Qt::SmoothTransformation);
        }
      }
    }
  } else {
    row->preview = QString::fromStdString(normalizePreviewText(clip.Content, kPreviewChars));
    row->lower = LowerForSearch(clip.Content);
    // The tooltip's characters, read from no more than the bytes they can take.
    const std::string_view head =
        std::string_view(clip.Content).substr(0, std::size_t{kTooltipChars} * 4);
    const std::string shown = visibleText(head);
    QString text = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    int chars = 0;
    qsizetype cut = 0;
    while (cut < text.size() && chars < kTooltipChars) {
      cut += (text.at(cut).isHighSurrogate() && cut + 1 < text.size()) ? 2 : 1;
      ++chars;
    }
    const bool longer = cut < text.size() || head.size() < clip.Content.size();
    text.truncate(cut);
    if (longer) text += QStringLiteral("…");
    row->tooltip = text;
  }
  row->clip = std::move(clip);
  return row;
}

double contrastRatio(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void SortRows(ClipRows& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const ClipRowPtr& a, const ClipRowPtr& b) {
    if (a->clip.IsFavorite != b->clip.IsFavorite) return a->clip.IsFavorite;
    // Clips of one second tie and keep the store's order, which lists the later insert first.
    return a->clip.CreatedAt > b->clip.CreatedAt;
  });
}

ClipRows removeByID(const ClipRows& rows, std::int64_t id) {
  ClipRows out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    if (r->clip.ID != id) out.push_back(r);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

ClipListModel::ClipListModel(QObject* parent) : QAbstractListModel(parent) {}

void ClipListModel::SetRows(ClipRows rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

const ClipRowData* ClipListModel::At(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[static_cast<std::size_t>(row)].get();
}

int ClipListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ClipListModel::data(const QModelIndex& index, int role) const {
  const ClipRowData* row = At(index.row());
  if (row == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      return row->preview;
    case Qt::ToolTipRole:
      if (row->clip.Type == domain::ClipType::kImage) {
        if (row->thumbnail.isNull()) return row->preview;
        return QStringLiteral("<img src=\"%1\">")
            .arg(QUrl::fromLocalFile(row->thumbPath).toString(QUrl::FullyEncoded).toHtmlEscaped());
      }
      return plainTooltip(row->tooltip);
    case kClipIDRole:
      return QVariant::fromValue<qint64>(row->clip.ID);
    case kPinnedRole:
      return row->clip.IsFavorite ? 1 : 0;
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------------------------

ClipRowDelegate::ClipRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  initUiResources();
  pinOutlined_ = std::make_unique<QSvgRenderer>(QStringLiteral(":/ui/pin_outlined.svg"));
  pinFilled_ = std::make_unique<QSvgRenderer>(QStringLiteral(":/ui/pin_filled.svg"));
  pinPinned_ = std::make_unique<QSvgRenderer>(QStringLiteral(":/ui/pin_pinned.svg"));
  delete_ = std::make_unique<QSvgRenderer>(QStringLiteral(":/ui/delete.svg"));
}

ClipRowDelegate::~ClipRowDelegate() = default;

int ClipRowDelegate::RowHeight(const QFont& font) {
  const QFontMetrics fm(font);
  const QFontMetrics tm(timeFont(font));
  const TightVBox::Item items[] = {{QSizeF(0, fm.height() + 2 * kLabelPad)},
                                   {QSizeF(0, tm.height())}};
  const int stack = static_cast<int>(TightVBox{.gap = kStackGap}.MinSize(items).height());
  return std::max(stack, kButtonSize) + kPad;
}

QRect ClipRowDelegate::ButtonRect(const QRect& row, Button button) {
  const int top = row.top() + (row.height() - kButtonSize) / 2;
  const int deleteLeft = row.right() - kPad - kButtonSize + 1;
  if (button == Button::Delete) return QRect(deleteLeft, top, kButtonSize, kButtonSize);
  if (button == Button::Pin) return QRect(deleteLeft - kButtonSize, top, kButtonSize, kButtonSize);
  return {};
}

QString ClipRowDelegate::ShownPreview(const QString& preview, const QFont& font, const QRect& row,
                                      int thumbWidth) {
  const RowLayout lay = layoutRow(row, font, thumbWidth > 0, thumbWidth);
  return QFontMetrics(font).elidedText(preview, Qt::ElideRight, lay.preview.width());
}

ClipRowDelegate::Button ClipRowDelegate::ButtonAt(const QRect& row, const QPoint& pos) {
  if (ButtonRect(row, Button::Pin).contains(pos)) return Button::Pin;
  if (ButtonRect(row, Button::Delete).contains(pos)) return Button::Delete;
  return Button::None;
}

void ClipRowDelegate::SetHover(int row, Button button) {
  hoverRow_ = row;
  hoverButton_ = button;
}

QSize ClipRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width() > 0 ? option.rect.width() : 200, RowHeight(option.font)};
}

void ClipRowDelegate::paintIcon(QPainter* painter, QSvgRenderer& icon, const QRect& box,
                                bool hovered, const QColor& color) const {
  if (hovered) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(ThemeColor(kColorHover));
    painter->drawRoundedRect(box.adjusted(2, 2, -2, -2), 4, 4);
  }
  const QRect iconRect(box.left() + (box.width() - kIconSize) / 2,
                       box.top() + (box.height() - kIconSize) / 2, kIconSize, kIconSize);
  // Rendering an SVG costs more than the rest of a row; draw each icon once per pixel ratio and
  // colour. The drawing's own grey gives way to the colour chosen for what lies behind it.
  const qreal dpr = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
  QPixmap& cached = iconCache_[{&icon, dpr, color.rgba()}];
  if (cached.isNull()) {
    cached = QPixmap(QSize(kIconSize, kIconSize) * dpr);
    cached.setDevicePixelRatio(dpr);
    cached.fill(Qt::transparent);
    QPainter p(&cached);
    icon.render(&p, QRectF(0, 0, kIconSize, kIconSize));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(0, 0, kIconSize, kIconSize), color);
  }
  painter->drawPixmap(iconRect.topLeft(), cached);
}

QRect ClipRowDelegate::TimeRect(const QRect& row, const QFont& font, int thumbWidth) {
  return layoutRow(row, font, thumbWidth > 0, thumbWidth).time;
}

void ClipRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const auto* model = qobject_cast<const ClipListModel*>(index.model());
  const ClipRowData* row = model != nullptr ? model->At(index.row()) : nullptr;
  if (row == nullptr) return;
  const QRect rect = option.rect;
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const bool hovered = (option.state & QStyle::State_MouseOver) != 0;
  const QPalette::ColorGroup cg =
      (option.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;

  painter->save();
  painter->setClipRect(rect);
  if (hovered && !selected) painter->fillRect(rect, ThemeColor(kColorHover));
  if (selected) painter->fillRect(rect, option.palette.brush(cg, QPalette::Highlight));
  // The pinned tint lies over the selection, so a selected pinned row shows both.
  if (row->clip.IsFavorite) painter->fillRect(rect, ThemeColor(kColorPrimary));

  const bool hasThumb = !row->thumbnail.isNull();
  const RowLayout lay = layoutRow(rect, option.font, hasThumb, row->thumbnail.width());
  if (hasThumb) {
    const QSize s = row->thumbnail.size().scaled(lay.thumb.size(), Qt::KeepAspectRatio);
    const QRect target(lay.thumb.left(), lay.thumb.top() + (lay.thumb.height() - s.height()) / 2,
                       s.width(), s.height());
    painter->drawImage(target, row->thumbnail);
  }

  // What lies behind the row's text: the list's background, the hover or selection colour,
  // and the pinned tint over them. Every colour below is chosen to stay readable on it
  // (4.5:1 at least), in both variants.
  QColor behind = option.palette.color(cg, QPalette::Window);
  if (hovered && !selected) behind = ThemeColor(kColorHover);
  if (selected) behind = option.palette.color(cg, QPalette::Highlight);
  if (row->clip.IsFavorite) behind = blendOver(ThemeColor(kColorPrimary), behind);
  const QColor preferred = selected ? option.palette.color(cg, QPalette::HighlightedText)
                                    : option.palette.color(cg, QPalette::Text);
  const QColor other = selected ? option.palette.color(cg, QPalette::Text)
                                : option.palette.color(cg, QPalette::HighlightedText);
  const QColor text = strongestOn(behind, {preferred, other, Qt::black, Qt::white});
  painter->setFont(option.font);
  painter->setPen(text);
  const QFontMetrics fm(option.font);
  painter->drawText(lay.preview, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    fm.elidedText(row->preview, Qt::ElideRight, lay.preview.width()));

  const QFont tf = timeFont(option.font);
  painter->setFont(tf);
  painter->setPen(mutedOn(behind, ThemeColor(kColorDisabled), text));
  painter->drawText(lay.time, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    QString::fromStdString(relativeTime(row->clip.CreatedAt)));

  const bool hoverHere = hoverRow_ == index.row();
  // A pinned row shows a solid pin; the struck-out pin would read as "unpin".
  const QColor hoverBehind = ThemeColor(kColorHover);
  auto iconColor = [&](bool hoveredButton) {
    return hoveredButton ? mutedOn(hoverBehind, kIconGrey, strongestOn(hoverBehind, {text, other}))
                         : mutedOn(behind, kIconGrey, text);
  };
  const bool pinHover = hoverHere && hoverButton_ == Button::Pin;
  const bool deleteHover = hoverHere && hoverButton_ == Button::Delete;
  paintIcon(painter, row->clip.IsFavorite ? *pinPinned_ : *pinOutlined_,
            ButtonRect(rect, Button::Pin), pinHover, iconColor(pinHover));
  paintIcon(painter, *delete_, ButtonRect(rect, Button::Delete), deleteHover,
            iconColor(deleteHover));
  painter->restore();
}

// ---------------------------------------------------------------------------------------------

ClipListView::ClipListView(QWidget* parent) : QListView(parent) {
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover);
}

QRect ClipListView::PaintedRect(const QModelIndex& index) const {
  QRect rect = visualRect(index);
  // As QListView::paintEvent narrows the rectangle it hands to the delegate.
  const int maxWidth = viewport()->width() - 2 * spacing();
  if (rect.width() > maxWidth) rect.setWidth(std::max(0, maxWidth));
  return rect;
}

ClipRowDelegate::Button ClipListView::buttonAt(const QPoint& pos, QModelIndex* index) const {
  const QModelIndex idx = indexAt(pos);
  if (index != nullptr) *index = idx;
  if (!idx.isValid()) return ClipRowDelegate::Button::None;
  return ClipRowDelegate::ButtonAt(PaintedRect(idx), pos);
}

void ClipListView::updateHover(const QPoint& pos) {
  auto* delegate = qobject_cast<ClipRowDelegate*>(itemDelegate());
  if (delegate == nullptr) return;
  QModelIndex idx;
  const auto button = buttonAt(pos, &idx);
  delegate->SetHover(button == ClipRowDelegate::Button::None ? -1 : idx.row(), button);
  viewport()->update();
}

void ClipListView::mousePressEvent(QMouseEvent* event) {
  QModelIndex idx;
  const auto button = buttonAt(event->position().toPoint(), &idx);
  if (event->button() == Qt::LeftButton && button != ClipRowDelegate::Button::None) {
    pressedIndex_ = idx;
    pressedButton_ = button;
    event->accept();
    return;
  }
  pressedButton_ = ClipRowDelegate::Button::None;
  pressedRow_ =
      event->button() == Qt::LeftButton ? QPersistentModelIndex(idx) : QPersistentModelIndex();
  QListView::mousePressEvent(event);
}

void ClipListView::mouseReleaseEvent(QMouseEvent* event) {
  if (pressedButton_ != ClipRowDelegate::Button::None) {
    QModelIndex idx;
    const auto button = buttonAt(event->position().toPoint(), &idx);
    const auto pressed = pressedButton_;
    pressedButton_ = ClipRowDelegate::Button::None;
    event->accept();
    if (button == pressed && idx.isValid() && idx == pressedIndex_) {
      const qint64 id = idx.data(ClipListModel::kClipIDRole).toLongLong();
      if (button == ClipRowDelegate::Button::Pin) emit pinClicked(id, idx.row());
      if (button == ClipRowDelegate::Button::Delete) emit deleteClicked(id, idx.row());
    }
    return;
  }
  const QPersistentModelIndex pressed = pressedRow_;
  pressedRow_ = QPersistentModelIndex();
  QListView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !pressed.isValid()) return;
  const QModelIndex released = indexAt(event->position().toPoint());
  if (released.isValid() && released == pressed) emit rowClicked(released.row());
}

void ClipListView::contextMenuEvent(QContextMenuEvent* event) {
  // From the keyboard the popup opens the menu of the selected row itself.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    event->ignore();
    return;
  }
  const QModelIndex idx = indexAt(event->pos());
  event->accept();
  if (idx.isValid()) emit rowMenuRequested(idx.row(), event->globalPos());
}

void ClipListView::mouseMoveEvent(QMouseEvent* event) {
  updateHover(event->position().toPoint());
  // A drag from a button must not select rows.
  if (pressedButton_ != ClipRowDelegate::Button::None) {
    event->accept();
    return;
  }
  QListView::mouseMoveEvent(event);
}

void ClipListView::resizeEvent(QResizeEvent* event) {
  const int rowHeight = ClipRowDelegate::RowHeight(font());
  const int full = height() - frameWidth() * 2;
  setViewportMargins(0, 0, 0, rowHeight > 0 ? full % rowHeight : 0);
  QListView::resizeEvent(event);
}

void ClipListView::leaveEvent(QEvent* event) {
  if (auto* delegate = qobject_cast<ClipRowDelegate*>(itemDelegate())) {
    delegate->SetHover(-1, ClipRowDelegate::Button::None);
    viewport()->update();
  }
  QListView::leaveEvent(event);
}

bool ClipListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) {
    if (auto* delegate = qobject_cast<ClipRowDelegate*>(itemDelegate())) {
      delegate->SetHover(-1, ClipRowDelegate::Button::None);
    }
  }
  return QListView::viewportEvent(event);
}

}  // namespace vellumix::ui
