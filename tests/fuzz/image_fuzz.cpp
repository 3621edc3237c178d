// Image sniffing and decoding over arbitrary bytes: a decoded image is never empty and never
// larger than the pixel limit, and its thumbnail fits the thumbnail bound.
#include "fuzz/fuzz_check.h"
#include "images/codec.h"
#include "images/storage.h"

using vellumix::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = vellumix::fuzz::AsText(data, size);
  (void)vellumix::images::sniffFormat(bytes);
  auto image = vellumix::images::decodeImage(bytes);
  if (!image) return 0;
  Check(!image->isNull() && image->width() > 0 && image->height() > 0,
        "a decoded image has pixels");
  Check(static_cast<std::int64_t>(image->width()) * image->height() <= vellumix::images::kMaxPixels,
        "a decoded image stays within the pixel limit");
  const QImage thumb = vellumix::images::resizeFit(*image, vellumix::images::kThumbnailSize);
  Check(thumb.width() <= vellumix::images::kThumbnailSize &&
            thumb.height() <= vellumix::images::kThumbnailSize,
        "the thumbnail fits its bound");
  return 0;
}
