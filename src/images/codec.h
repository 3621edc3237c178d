#pragma once
// The image work behind Storage: recognising and decoding clipboard bytes, fitting a picture into
// a square by bilinear resampling, and writing a PNG file atomically. Internal to the images
// component (its tests use it directly).
//
// THREAD-SAFETY: pure functions over values (QImage is reentrant); safe from any thread.

#include <QImage>

#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumix::images {

// The formats recognised from their leading bytes.
enum class Format { Unknown, PNG, JPEG, BMP, TIFF, ICO };

// The format whose signature starts `bytes` (PNG, JPEG, BMP, TIFF in either byte order, ICO).
Format sniffFormat(std::string_view bytes);

// Decodes `bytes` in the sniffed format. An unknown format, a header claiming more than
// kMaxPixels pixels, and damaged data all fail, as "decode: <reason>", without decoding more than
// the header where the header already tells.
base::Result<QImage> decodeImage(std::string_view bytes);

struct Dimensions {
  int width;
  int height;
};

// The size that fits `width` × `height` into `bound` × `bound` keeping the aspect ratio: the
// longer side becomes `bound`, the other is scaled and rounded toward zero, and never below 1.
Dimensions fitDimensions(int width, int height, int bound);

// `img` itself when both sides are within `bound`; otherwise a new 8-bit premultiplied RGBA
// image (QImage::Format_ARGB32_Premultiplied) of fitDimensions' size, resampled with a bilinear
// kernel: a tent one source pixel wide on each side at 1:1, widened by the reduction factor when
// shrinking so that every source pixel contributes, and weights normalised over the taps that fall
// inside the source.
QImage resizeFit(const QImage& img, int bound);

// Encodes `img` as PNG (default compression) into a new ".img-*.tmp" file in the destination's
// directory, sets mode 0600 and renames it onto `path`. On failure nothing is left behind.
// Errors: "create temp file in "<dir>": <cause>", "PNG encode: <cause>",
// "close temp file: <cause>", "chmod temp file: <cause>", "rename "<tmp>" → "<path>": <cause>".
base::Status writePNG(const std::string& path, const QImage& img);

}  // namespace vellumix::images
