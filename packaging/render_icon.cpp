// Renders the menu icon (an SVG file) into a square PNG of the given size, for the hicolor
// theme's fixed-size directories. A build-time tool: vx_render_icon <in.svg> <size> <out.png>.

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: vx_render_icon <in.svg> <size> <out.png>\n", stderr);
    return 2;
  }
  // Painting paths into an image needs no application object, and so no display either.
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  const int size = std::atoi(argv[2]);
  if (!svg.isValid() || size <= 0) {
    std::fprintf(stderr, "vx_render_icon: cannot render %s at %s px\n", argv[1], argv[2]);
    return 1;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
  }
  if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
    std::fprintf(stderr, "vx_render_icon: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
