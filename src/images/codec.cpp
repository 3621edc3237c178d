#include "images/codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/scope_guard.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "images/storage.h"

namespace vellumix::images {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

const char* qtFormatName(Format f) {
  switch (f) {
    case Format::PNG:
      return "png";
    case Format::JPEG:
      return "jpeg";
    case Format::BMP:
      return "bmp";
    case Format::TIFF:
      return "tiff";
    case Format::ICO:
      return "ico";
    case Format::Unknown:
      break;
  }
  return nullptr;
}

// Taps of the resampling kernel for one output position.
struct Taps {
  int first = 0;               // first source index
  std::vector<float> weights;  // normalised, one per source index from `first`
};

// The kernel taps of every output index when `src` samples become `dst` samples: a tent of
// half-width 1 source sample, widened to `scale` samples when shrinking, centred on the output
// sample's centre mapped into the source.
std::vector<Taps> kernelTaps(int src, int dst) {
  const double scale = static_cast<double>(src) / dst;
  double halfWidth = 1.0;
  double argScale = 1.0;
  if (scale > 1.0) {
    halfWidth *= scale;
    argScale = 1.0 / scale;
  }
  std::vector<Taps> out(static_cast<std::size_t>(dst));
  for (int x = 0; x < dst; ++x) {
    const double center = (x + 0.5) * scale - 0.5;
    int i = static_cast<int>(std::floor(center - halfWidth));
    int j = static_cast<int>(std::ceil(center + halfWidth));
    i = std::max(i, 0);
    j = std::min(j, src);
    Taps& t = out[static_cast<std::size_t>(x)];
    t.first = i;
    double total = 0;
    std::vector<double> w;
    for (int k = i; k < j; ++k) {
      double d = std::abs((k - center) * argScale);
      double v = d < 1.0 ? 1.0 - d : 0.0;
      w.push_back(v);
      total += v;
    }
    if (total <= 0) {
      // Only when the output sample's centre falls outside every tap; take the nearest sample.
      t.first = std::clamp(static_cast<int>(std::lround(center)), 0, src - 1);
      t.weights = {1.0f};
      continue;
    }
    t.weights.reserve(w.size());
    for (double v : w) t.weights.push_back(static_cast<float>(v / total));
  }
  return out;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

// Qt's BMP and JPEG decoders fill in whatever a cut-off file lacks and report success, so a
// truncated clipboard image would be stored as a damaged picture. These checks find the cut from
// the file's own structure before decoding (the PNG one below, for a reason of its own).
//
// An uncompressed BMP must hold every row its header promises.
bool bmpComplete(std::string_view b) {
  if (b.size() < 26) return false;
  const std::uint32_t dataOffset = le32(b, 10);
  const std::uint32_t headerSize = le32(b, 14);
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  if (headerSize == 12) {  // OS/2 core header
    width = le16(b, 18);
    height = le16(b, 20);
    bits = le16(b, 24);
  } else {
    if (b.size() < 34) return false;
    width = static_cast<std::int32_t>(le32(b, 18));
    height = static_cast<std::int32_t>(le32(b, 22));
    bits = le16(b, 28);
    compression = le32(b, 30);
  }
  // Run-length and embedded JPEG/PNG data have no fixed size; their decoders see the cut.
  constexpr std::uint32_t kRGB = 0, kBitfields = 3, kAlphaBitfields = 6;
  if (compression != kRGB && compression != kBitfields && compression != kAlphaBitfields)
    return true;
  if (width <= 0 || bits == 0) return true;  // the decoder refuses these itself
  const std::int64_t stride = (width * bits + 31) / 32 * 4;
  const std::int64_t rows = height < 0 ? -height : height;
  return static_cast<std::int64_t>(b.size()) >=
         static_cast<std::int64_t>(dataOffset) + stride * rows;
}

// A JPEG must reach its end-of-image marker after its first scan. Marker segments before the
// scan are skipped by their lengths, so an end marker inside an embedded thumbnail does not count;
// inside scan data a 0xFF byte is always followed by 0x00 or a restart marker.
bool jpegComplete(std::string_view b) {
  std::size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[pos]) != 0xFF) return false;
    const unsigned char marker = static_cast<unsigned char>(b[pos + 1]);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD9) return false;  // end of image before any scan
    if (marker == 0xDA) {
      for (std::size_t i = pos + 2; i + 1 < b.size(); ++i) {
        if (static_cast<unsigned char>(b[i]) == 0xFF &&
            static_cast<unsigned char>(b[i + 1]) == 0xD9) {
          return true;
        }
      }
      return false;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      pos += 2;
      continue;
    }
    pos += 2 + ((static_cast<std::size_t>(static_cast<unsigned char>(b[pos + 2])) << 8) |
                static_cast<unsigned char>(b[pos + 3]));
  }
  return false;
}

std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// A PNG must hold every chunk it announces, up to its end chunk. libpng takes a chunk's length
// on trust and allocates and clears that much before reading it: a text chunk claiming 2 GB in a
// file of a few hundred bytes cost 2 GB of memory and half a minute even before the header's
// size could be checked.
bool pngComplete(std::string_view b) {
  constexpr std::size_t kSignature = 8, kFraming = 12;  // length, type, CRC
  std::size_t pos = kSignature;
  while (pos + kFraming <= b.size()) {
    const std::size_t length = be32(b, pos);
    if (length > b.size() - pos - kFraming) return false;
    if (b.substr(pos + 4, 4) == "IEND") return true;
    pos += kFraming + length;
  }
  return false;
}

}  // namespace

Format sniffFormat(std::string_view b) {
  using namespace std::string_view_literals;
  if (startsWith(b, "\x89PNG\r\n\x1a\n"sv)) return Format::PNG;
  if (startsWith(b, "\xff\xd8"sv)) return Format::JPEG;
  if (startsWith(b, "BM"sv) && b.size() >= 10 && b.substr(6, 4) == "\0\0\0\0"sv) return Format::BMP;
  if (startsWith(b, "II*\0"sv) || startsWith(b, "MM\0*"sv)) return Format::TIFF;
  if (startsWith(b, "\0\0\1\0"sv)) return Format::ICO;
  return Format::Unknown;
}

base::Result<QImage> decodeImage(std::string_view bytes) {
  const Format kind = sniffFormat(bytes);
  const char* format = qtFormatName(kind);
  if (format == nullptr) return base::Error("decode: image: unknown format");
  if ((kind == Format::PNG && !pngComplete(bytes)) ||
      (kind == Format::BMP && !bmpComplete(bytes)) ||
      (kind == Format::JPEG && !jpegComplete(bytes))) {
    return base::Error("decode: unexpected EOF");
  }

  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setDecideFormatFromContent(false);
  // Decoders that cannot tell the size up front are still held to the same bound: the widest
  // pixel format Qt decodes into takes 8 bytes.
  reader.setAllocationLimit(static_cast<int>(kMaxPixels * 8 / (1024 * 1024)));

  auto tooLarge = [](QSize size) -> std::optional<base::Error> {
    if (static_cast<std::int64_t>(size.width()) * static_cast<std::int64_t>(size.height()) <=
        kMaxPixels) {
      return std::nullopt;
    }
    return base::Error(fmt::format("decode: image of {}x{} pixels exceeds the limit of {} pixels",
                                   size.width(), size.height(), kMaxPixels));
  };
  if (const QSize size = reader.size(); size.isValid()) {
    if (auto err = tooLarge(size)) return *err;
  }
  QImage img;
  if (!reader.read(&img) || img.isNull()) {
    return base::Error(fmt::format("decode: {}", reader.errorString().toStdString()));
  }
  // The header read up front is not always the one the decoder follows (a BMP whose header
  // sizes disagree reports no size at first), so the picture itself is held to the limit too.
  if (auto err = tooLarge(img.size())) return *err;
  return img;
}

Dimensions fitDimensions(int width, int height, int bound) {
  Dimensions d{};
  if (height > width) {
    d.width = static_cast<int>(static_cast<std::int64_t>(width) * bound / height);
    d.height = bound;
  } else {
    d.width = bound;
    d.height = static_cast<int>(static_cast<std::int64_t>(height) * bound / width);
  }
  d.width = std::max(d.width, 1);
  d.height = std::max(d.height, 1);
  return d;
}

QImage resizeFit(const QImage& img, int bound) {
  const int w = img.width();
  const int h = img.height();
  if (w <= bound && h <= bound) return img;

  const Dimensions d = fitDimensions(w, h, bound);
  // Resampling works on premultiplied channels. Screenshots decode as RGB32 (opaque, so already
  // premultiplied) and are read as they are; anything else goes through Qt's fast conversion.
  QImage src = img;
  if (src.format() != QImage::Format_RGB32 && src.format() != QImage::Format_ARGB32_Premultiplied) {
    src = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const std::vector<Taps> xTaps = kernelTaps(w, d.width);
  const std::vector<Taps> yTaps = kernelTaps(h, d.height);

  // Vertical pass first: each output row is a weighted sum of whole source rows, a loop over
  // contiguous bytes that the compiler turns into vector code. The four channels of a pixel are
  // treated alike here, so their order in memory does not matter.
  const std::size_t rowLen = static_cast<std::size_t>(w) * 4;
  std::vector<float> mid(static_cast<std::size_t>(d.height) * rowLen);
  for (int y = 0; y < d.height; ++y) {
    const Taps& t = yTaps[static_cast<std::size_t>(y)];
    float* __restrict out = &mid[static_cast<std::size_t>(y) * rowLen];
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const float wgt = t.weights[k];
      const uchar* __restrict in = src.constScanLine(t.first + static_cast<int>(k));
      for (std::size_t i = 0; i < rowLen; ++i) out[i] += wgt * static_cast<float>(in[i]);
    }
  }

  // Horizontal pass into a blank, fully transparent canvas of the same pixel layout. Drawing
  // over transparency leaves the resampled pixels as they are.
  constexpr int kAlpha = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 3 : 0;
  QImage canvas(d.width, d.height, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  for (int y = 0; y < d.height; ++y) {
    const float* row = &mid[static_cast<std::size_t>(y) * rowLen];
    uchar* out = canvas.scanLine(y);
    for (int x = 0; x < d.width; ++x) {
      const Taps& t = xTaps[static_cast<std::size_t>(x)];
      float acc[4] = {0, 0, 0, 0};
      const float* p = row + static_cast<std::ptrdiff_t>(t.first) * 4;
      for (float wgt : t.weights) {
        for (int c = 0; c < 4; ++c) acc[c] += wgt * p[c];
        p += 4;
      }
      const float alpha = std::clamp(acc[kAlpha], 0.0f, 255.0f);
      for (int c = 0; c < 4; ++c) {
        // A premultiplied channel never exceeds its alpha.
        const float v = std::clamp(acc[c], 0.0f, c == kAlpha ? 255.0f : alpha);
        out[x * 4 + c] = static_cast<uchar>(std::lround(v));
      }
    }
  }
  return canvas;
}

base::Status writePNG(const std::string& path, const QImage& img) {
  const std::string dir = base::DirName(path);
  std::string tmp = base::JoinPath({dir, ".img-XXXXXX.tmp"});
  base::UniqueFd file(::mkstemps(tmp.data(), 4));
  if (!file) {
    return base::Error::FromErrno(errno).Wrap(
        fmt::format("create temp file in {}", base::Quote(dir)));
  }
  // Until the rename, the temporary file is ours to take away again.
  base::ScopeGuard removeTmp([&] { ::unlink(tmp.c_str()); });

  QByteArray encoded;
  {
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(img)) {
      return base::Error(writer.errorString().toStdString()).Wrap("PNG encode");
    }
  }
  const char* p = encoded.constData();
  qsizetype left = encoded.size();
  while (left > 0) {
    ssize_t n = ::write(file.Get(), p, static_cast<std::size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno).Wrap(fmt::format("write {}", tmp)).Wrap("PNG encode");
    }
    p += n;
    left -= n;
  }

  if (base::Status closed = file.Close(); !closed) {
    return closed.error().Wrap(fmt::format("close {}", tmp)).Wrap("close temp file");
  }
  if (::chmod(tmp.c_str(), 0600) != 0) {
    return base::Error::FromErrno(errno).Wrap(fmt::format("chmod {}", tmp)).Wrap("chmod temp file");
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    base::Error err = base::Error::FromErrno(errno);
    return err.Wrap(fmt::format("rename {} → {}", base::Quote(tmp), base::Quote(path)));
  }
  removeTmp.Dismiss();
  return base::Ok();
}

}  // namespace vellumix::images
