#pragma once
// The application icon set: three PNG images built into the program (a cube with light faces in a
// dark outline on a transparent background, so that it reads on light and dark panels alike),
// rendered from resources/vellumix.svg by scripts/render-icons.sh and used by the tray (32x32), the
// application window (64x64) and the desktop-entry installer (all three). The images are used as
// they are, without scaling; their pixel sizes are 33 x 36, 42 x 42 and 78 x 77.
//
// THREAD-SAFETY: every function may be called from any thread; no QGuiApplication is needed.

#include <QByteArray>

namespace vellumix::tray {

enum class IconSize { k32, k64, k128 };

// The PNG bytes of one image of the set, exactly as built into the program.
QByteArray IconPNG(IconSize size);

// The name of the size's hicolor directory: "32x32", "64x64", "128x128".
const char* IconSizeName(IconSize size);

// The icon of paused recording made from `png`: the image greyed (each pixel turned to the grey
// of its own lightness, a little transparent, so the glyph keeps its outline), with a pause mark
// (two light bars on a dark square) in its lower right corner. Empty when `png` is not a PNG image.
QByteArray PausedIconPNG(const QByteArray& png);

// The icon of recording stopped by a fault: the paused icon with a warning mark (a dark-rimmed
// amber triangle with an exclamation mark) in its upper left corner. Empty when `png` is not a
// PNG image.
QByteArray WarningIconPNG(const QByteArray& png);

// The fallback icon: a 32 x 32 blue square with a darker one-pixel border, as PNG bytes.
QByteArray generateIcon();

}  // namespace vellumix::tray
