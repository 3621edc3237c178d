#include "integration/icons.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cstdlib>

#include "base/logger.h"

// The resource's initialiser lives in this static library; naming it here keeps the linker from
// dropping it.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace vellumix::tray {

QByteArray IconPNG(IconSize size) {
  static const bool initialised = (initIconResources(), true);
  (void)initialised;
  const char* path = ":/icons/vellumix-32.png";
  if (size == IconSize::k64) path = ":/icons/vellumix-64.png";
  if (size == IconSize::k128) path = ":/icons/vellumix-128.png";
  QFile f(QString::fromLatin1(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

const char* IconSizeName(IconSize size) {
  switch (size) {
    case IconSize::k32:
      return "32x32";
    case IconSize::k64:
      return "64x64";
    case IconSize::k128:
      return "128x128";
  }
  return "";
}

namespace {

QByteArray encodePNG(const QImage& img) {
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  QImageWriter writer(&buf, "PNG");
  if (!writer.write(img)) return {};
  return png;
}

}  // namespace

namespace {

// The greyed glyph with the pause mark, or a null image.
QImage pausedImage(const QByteArray& png) {
  QImage img;
  if (!img.loadFromData(png, "PNG")) return {};
  img = img.convertToFormat(QImage::Format_ARGB32);
  // Greyed: each pixel the grey of its own lightness at 60 % of its opacity, so the dark outline
  // and the light faces stay apart and the glyph still reads on either kind of panel.
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int grey = qGray(line[x]);
      line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 60 / 100);
    }
  }
  // The pause mark: two light bars on a dark square in the lower right corner, readable on light
  // and dark panels alike.
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, false);
  const int side = std::max(8, std::min(img.width(), img.height()) * 11 / 20);
  const QRect box(img.width() - side, img.height() - side, side, side);
  p.fillRect(box, QColor(40, 40, 40, 235));
  const int barWidth = std::max(2, side / 5);
  const int barHeight = side * 3 / 5;
  const int top = box.top() + (side - barHeight) / 2;
  const int gap = std::max(1, side / 8);
  const int left = box.left() + (side - 2 * barWidth - gap) / 2;
  p.fillRect(QRect(left, top, barWidth, barHeight), QColor(235, 235, 235));
  p.fillRect(QRect(left + barWidth + gap, top, barWidth, barHeight), QColor(235, 235, 235));
  p.end();
  return img;
}

}  // namespace

QByteArray PausedIconPNG(const QByteArray& png) {
  QImage img = pausedImage(png);
  if (img.isNull()) return {};
  return encodePNG(img);
}

QByteArray WarningIconPNG(const QByteArray& png) {
  QImage img = pausedImage(png);
  if (img.isNull()) return {};
  // The warning mark: an amber triangle with a dark rim and a dark exclamation mark, in the upper
  // left corner, the same size as the pause mark.
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  const qreal side = std::max(9, std::min(img.width(), img.height()) * 11 / 20);
  const qreal rim = std::max(1.0, side / 9);
  QPolygonF triangle;
  triangle << QPointF(side / 2, rim / 2) << QPointF(side - rim / 2, side - rim / 2)
           << QPointF(rim / 2, side - rim / 2);
  p.setPen(QPen(QColor(30, 30, 30), rim, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(255, 184, 28));
  p.drawPolygon(triangle);
  const qreal bar = std::max(1.5, side / 7);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(30, 30, 30));
  p.drawRect(QRectF(side / 2 - bar / 2, side * 0.34, bar, side * 0.34));
  p.drawRect(QRectF(side / 2 - bar / 2, side * 0.74, bar, bar));
  p.end();
  return encodePNG(img);
}

QByteArray generateIcon() {
  QImage img(32, 32, QImage::Format_RGBA8888);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool border = x == 0 || y == 0 || x == 31 || y == 31;
      img.setPixelColor(x, y, border ? QColor(70, 110, 200, 255) : QColor(100, 149, 237, 255));
    }
  }
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  QImageWriter writer(&buf, "PNG");
  if (!writer.write(img)) {
    base::Fatal("tray: failed to generate icon: " + writer.errorString().toStdString());
  }
  return png;
}

}  // namespace vellumix::tray
