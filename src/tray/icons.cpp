/*
 * Supplies the tray's icon as PNG bytes, either read from the compiled-in Qt resources in one of
 * three sizes or drawn pixel by pixel and encoded in memory, which needs no resource at all.
 */
#include "tray/icons.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <cstdlib>

#include "base/logger.h"

// The resource's initialiser lives in this static library; naming it here keeps the linker from
// dropping it.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace vellumix::tray {

QByteArray IconPNG(IconSize size) {
  // The static local registers the resources once, on the first call, and before a ":/" path is
  // opened below.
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

QByteArray generateIcon() {
  QImage img(32, 32, QImage::Format_RGBA8888);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The outermost ring is darker: 124 of the 1024 pixels, leaving a 30 by 30 inside.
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
