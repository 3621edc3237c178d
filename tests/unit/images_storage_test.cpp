/*
 * Checks the image store from raw clip bytes to files on disk and back. Pictures are generated in
 * memory, encoded by Qt or by hand, sometimes damaged, and passed to Save; the tests then decode
 * the PNG and thumbnail it wrote, or match the error, the log lines and the directory listing. The
 * fixture gives each test its own directory and log, so clip ids can repeat between tests.
 * Resizing, thumbnail naming and the default data directory are tested without the fixture, the
 * last by changing process-wide environment variables that it saves first.
 */
#include "images/storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "images/codec.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "unit/database_test_support.h"

namespace vellumix::images {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using vellumix::testing::ErrorIs;
using vellumix::testing::ErrorMessage;
using vellumix::testing::IsOk;
using vellumix::testing::LogCapture;
using vellumix::testing::TempDir;

// ---- fixtures made here ----

// An opaque picture whose every pixel differs from its neighbours.
QImage pattern(int w, int h) {
  // RGB32 has no transparency, so after conversion to ARGB32 each pixel has alpha 255 and can be
  // compared with a decoded PNG.
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, (x ^ y) % 256));
  }
  return img;
}

// Encodes in memory. A failed write is reported with EXPECT, because ASSERT cannot be used in a
// function that returns a value; the caller then goes on with whatever bytes were produced.
std::string encode(const QImage& img, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  EXPECT_TRUE(writer.write(img)) << format << ": " << writer.errorString().toStdString();
  return data.toStdString();
}

// An uncompressed 8-bit RGB TIFF in either byte order, written by hand (Qt writes only one).
std::string tiff(const QImage& img, bool bigEndian) {
  std::string out;
  auto u16 = [&](unsigned v) {
    if (bigEndian) {
      out += static_cast<char>(v >> 8);
      out += static_cast<char>(v & 0xFF);
    } else {
      out += static_cast<char>(v & 0xFF);
      out += static_cast<char>(v >> 8);
    }
  };
  // Built from two u16 calls, so both the halves and the bytes inside them follow the chosen
  // order: 8 becomes 00 00 00 08 in big-endian and 08 00 00 00 in little-endian.
  auto u32 = [&](std::uint32_t v) {
    if (bigEndian) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  };
  const std::uint32_t w = static_cast<std::uint32_t>(img.width());
  const std::uint32_t h = static_cast<std::uint32_t>(img.height());
  // A count of bytes, not pixels, at three per pixel: 200 x 150 gives 90000.
  const std::uint32_t pixels = w * h * 3;
  out += bigEndian ? "MM" : "II";
  u16(42);
  u32(8);  // the directory follows the header; pixel data follows the directory
  struct Tag {
    unsigned id, type;
    std::uint32_t count, value;
  };
  // Header 8, entry count 2, ten entries of 12 and the next-directory offset 4 put the bit depths
  // at 134. They take three 16-bit values, so pixel data starts at 140. Adding or removing a tag
  // changes both offsets.
  const std::uint32_t bitsOffset = 8 + 2 + 10 * 12 + 4;
  const std::uint32_t dataOffset = bitsOffset + 6;
  // Each entry is id, type, count, value, and TIFF wants the ids ascending. Type 3 is a 16-bit
  // number and type 4 a 32-bit one. Three 16-bit depths do not fit the four-byte value field, so
  // entry 258 holds their offset instead.
  const Tag tags[] = {
      {256, 4, 1, w},      {257, 4, 1, h},          {258, 3, 3, bitsOffset}, {259, 3, 1, 1},
      {262, 3, 1, 2},      {273, 4, 1, dataOffset}, {277, 3, 1, 3},          {278, 4, 1, h},
      {279, 4, 1, pixels}, {284, 3, 1, 1},
  };
  // Must equal the number of entries in tags and the 10 used in bitsOffset.
  u16(10);
  for (const Tag& t : tags) {
    u16(t.id);
    u16(t.type);
    u32(t.count);
    // A lone 16-bit value sits in the first two bytes of the field. Writing it with u32 would be
    // right in little-endian only; in big-endian the value 1 would land in the last two bytes and
    // be read as 0.
    if (t.type == 3 && t.count == 1) {
      u16(t.value);
      u16(0);
    } else {
      u32(t.value);
    }
  }
  // A zero offset ends the list of directories. The three depths that follow fall exactly at
  // bitsOffset.
  u32(0);
  u16(8);
  u16(8);
  u16(8);
  // Rows are written top to bottom without padding, as one strip; that is why tag 278 holds the
  // full height and tag 279 the whole byte count.
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      QRgb p = img.pixel(static_cast<int>(x), static_cast<int>(y));
      out += static_cast<char>(qRed(p));
      out += static_cast<char>(qGreen(p));
      out += static_cast<char>(qBlue(p));
    }
  }
  return out;
}

// The CRC that PNG chunks carry, computed bit by bit. Reading bytes as unsigned keeps values from
// 0x80 up from being sign-extended into the upper bits. The term 0u - (c & 1u) is all ones when
// the low bit is set and zero otherwise, so it applies the polynomial without a branch.
std::uint32_t crc32(std::string_view data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// Overwrites four bytes in place, highest first, so at + 3 must lie inside the string. 100000 is
// 0x000186A0 and becomes 00 01 86 A0.
void putBE32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// The same in reverse order: 100000 becomes A0 86 01 00.
void putLE32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// Small files whose headers claim 100000 × 100000 pixels.
std::string pngBomb() {
  // After the 8-byte signature and 4-byte length, the chunk type is at 12, width at 16, height at
  // 20 and the CRC at 29. The CRC covers type and data, 4 + 13 = 17 bytes from offset 12. It is
  // recomputed so that the size, not a bad checksum, is the reason for refusal.
  std::string png = encode(pattern(8, 8), "png");
  putBE32(png, 16, 100000);
  putBE32(png, 20, 100000);
  putBE32(png, 29, crc32(std::string_view(png).substr(12, 17)));  // IHDR keeps a valid CRC
  return png;
}

// A PNG whose text chunk claims 2 GB, in a file of a few hundred bytes.
std::string pngLyingChunk() {
  std::string png = encode(pattern(8, 8), "png");
  // The zero byte that separates keyword from text is added on its own, since inside the literal
  // it would end the string there.
  std::string text = "tEXtComment" + std::string(1, '\0') + "hello";
  // Correct for the bytes really present, which leaves the length field as the chunk's one lie.
  const std::uint32_t crc = crc32(text);
  std::string chunk(4, '\0');
  putBE32(chunk, 0, 0x7FFFFFF0);
  chunk += text;
  chunk.resize(chunk.size() + 4);
  putBE32(chunk, chunk.size() - 4, crc);
  // 33 is the signature (8) plus the header chunk: length 4, type 4, data 13, CRC 4.
  png.insert(33, chunk);  // right after the header chunk
  return png;
}

// The frame header stores height and width as 16-bit big-endian numbers 5 and 7 bytes after its
// marker starts, so 100000 would not fit; 0xEA60 is 60000. Relies on the encoder writing a
// baseline frame, marker FF C0.
std::string jpegBomb() {
  std::string jpg = encode(pattern(8, 8), "jpeg");
  const std::size_t sof = jpg.find("\xFF\xC0");
  for (std::size_t i : {sof + 5, sof + 7}) {  // 60000 x 60000
    jpg[i] = static_cast<char>(0xEA);
    jpg[i + 1] = static_cast<char>(0x60);
  }
  return jpg;
}

// Width and height are little-endian at 18 and 22, after the 14-byte file header and the 4-byte
// size of the next header.
std::string bmpBomb() {
  std::string bmp = encode(pattern(8, 8), "bmp");
  putLE32(bmp, 18, 100000);
  putLE32(bmp, 22, 100000);
  return bmp;
}

// The length is passed explicitly because the bytes contain zeros, at which a plain C string would
// stop.
const std::string kGIF(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01"
    "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
    43);
const std::string kWebP(
    "RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00/\x00\x00\x00\x10\x07\x10\x11"
    "\x11\x88\x88\xfe\x07\x00",
    34);

// Converts to one fixed pixel format because QImage equality also compares formats. An unreadable
// file gives a null image, whose size matches none of the expected ones.
QImage decodeFile(const std::string& path) {
  QImage img(QString::fromStdString(path), "PNG");
  return img.convertToFormat(QImage::Format_ARGB32);
}

// Returns 0 when the file cannot be examined, so a missing file fails a comparison with 0600 or
// 0700. The mask drops the file type and keeps the permission and special bits.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Storage::newStorage(dir_.File("data/images"), logs_.Logger());
    // A fatal failure in SetUp keeps the test body from running, so tests can use storage_ without
    // checking it.
    ASSERT_THAT(s, IsOk());
    storage_ = std::move(*s);
  }

  // Hidden names are listed too, so a leftover .img- temporary file would show up. Sorting is
  // needed because directory order is unspecified; "5.png" comes before "5_thumb.png" since '.'
  // sorts before '_'.
  std::vector<std::string> filesInDir() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(storage_->ImagesDir())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order: the storage goes first, then the log, then the
  // directory.
  TempDir dir_;
  LogCapture logs_;
  std::unique_ptr<Storage> storage_;
};

// ---- tests ----

struct FormatCase {
  std::string name;
  std::string bytes;
  QImage expected;  // what the full image must hold
};

TEST_F(StorageTest, EveryAcceptedFormatRoundTripsAsPNGWithThumbnail) {
  // Small enough for an icon, which holds at most 256 pixels a side, yet larger than 128, so that
  // each thumbnail really is scaled down.
  const QImage src = pattern(200, 150);
  // JPEG is lossy, so its case expects Qt's own decoding of these same bytes; the other formats
  // must give back src exactly.
  const std::string jpeg = encode(src, "jpeg");
  const FormatCase cases[] = {
      {"png", encode(src, "png"), src},
      {"jpeg", jpeg, QImage::fromData(QByteArray::fromStdString(jpeg), "JPEG")},
      {"bmp", encode(src, "bmp"), src},
      {"tiff little-endian", tiff(src, false), src},
      {"tiff big-endian", tiff(src, true), src},
      {"ico", encode(src, "ico"), src},
  };
  EXPECT_EQ(modeOf(storage_->ImagesDir()), 0700u);
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = storage_->Save(id, c.bytes);
    ASSERT_THAT(path, IsOk());
    EXPECT_EQ(*path, storage_->ImagesDir() + "/" + std::to_string(id) + ".png");
    EXPECT_EQ(modeOf(*path), 0600u);
    EXPECT_EQ(decodeFile(*path), c.expected.convertToFormat(QImage::Format_ARGB32));

    const std::string thumb = Storage::ThumbPath(*path);
    EXPECT_EQ(modeOf(thumb), 0600u);
    // The longer side goes from 200 to 128 and the other follows: 150 * 128 / 200 = 96.
    EXPECT_EQ(decodeFile(thumb).size(), QSize(128, 96));
    EXPECT_THAT(logs_.Matching({"level=DEBUG", "msg=\"thumbnail saved\"", "path=" + thumb}),
                SizeIs(1));
    ++id;
  }
  EXPECT_THAT(filesInDir(), SizeIs(12));  // nothing but the images and thumbnails
}

TEST_F(StorageTest, BadBytesFailAsUndecodableAndLeaveNoFile) {
  const QImage src = pattern(200, 150);
  const std::string png = encode(src, "png");
  std::string corruptPNG = png;
  // XOR with a non-zero value always changes the byte, here by flipping four of its bits.
  corruptPNG[corruptPNG.size() / 2] ^= 0x55;
  const std::string jpeg = encode(src, "jpeg");
  const std::string bmp = encode(src, "bmp");
  const std::string tif = tiff(src, true);
  const std::string ico = encode(src, "ico");
  // Keeps the first 60 percent, so the headers at the start survive and the data ends early.
  auto cut = [](const std::string& s) { return s.substr(0, s.size() * 6 / 10); };

  const std::pair<std::string, std::string> cases[] = {
      {"gif", kGIF},
      {"webp", kWebP},
      {"text", "hello, world"},
      {"empty", ""},
      {"truncated png", cut(png)},
      {"corrupted png", corruptPNG},
      {"truncated jpeg", cut(jpeg)},
      {"jpeg without end marker", jpeg.substr(0, jpeg.size() - 2)},
      {"truncated bmp", cut(bmp)},
      {"truncated tiff", cut(tif)},
      {"truncated ico", cut(ico)},
      {"png bomb", pngBomb()},
      {"png chunk longer than the file", pngLyingChunk()},
      {"jpeg bomb", jpegBomb()},
      {"bmp bomb", bmpBomb()},
      // Its headers disagree, so no size is known before decoding; the picture is over the limit.
      {"bmp sized only once decoded",
       std::string("\x42\x4d\xa2\x00\x00\x00\x00\x00\x00\x00\x8a\x00\x00\x00\x7c\x00"
                   "\x00\x2d\x00\x32\xd3\xef\x01\x00\x18\x00\x00\x00\x00\x00\x18\x00"
                   "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                   "\x00\x4e\x44\xae\x42\x60\x82",
                   55)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto r = storage_->Save(5, bytes);
    // Fatal, because the next line reads r.error(), which exists only on failure.
    ASSERT_THAT(r, ErrorIs(ErrImageUndecodable));
    EXPECT_THAT(r.error().Message(), StartsWith("images: could not decode image bytes: decode: "));
    // Checked in each round, since all rounds use id 5 and a later one could hide a leftover.
    EXPECT_THAT(filesInDir(), IsEmpty());
  }
  EXPECT_THAT(storage_->Save(5, kGIF),
              ErrorMessage("images: could not decode image bytes: decode: image: unknown format"));
  // Claimed dimensions are refused from the header, before any pixel is decoded.
  EXPECT_THAT(storage_->Save(5, pngBomb()).error().Message(),
              HasSubstr("decode: image of 100000x100000 pixels exceeds the limit"));
  EXPECT_THAT(storage_->Save(5, jpegBomb()).error().Message(),
              HasSubstr("decode: image of 60000x60000 pixels exceeds the limit"));
  // An uncompressed BMP must also carry every row its header promises.
  EXPECT_THAT(storage_->Save(5, bmpBomb()).error().Message(), HasSubstr("decode: unexpected EOF"));
  // A PNG chunk is never read, nor its memory taken, beyond the end of the bytes.
  EXPECT_THAT(storage_->Save(5, pngLyingChunk()).error().Message(),
              HasSubstr("decode: unexpected EOF"));
  EXPECT_THAT(storage_->Save(5, cut(png)).error().Message(), HasSubstr("decode: unexpected EOF"));
}

TEST_F(StorageTest, SizeLimitIsCheckedBeforeDecoding) {
  // Bytes after a PNG's end chunk are ignored by decoders, so padding makes an exact size.
  std::string exact = encode(pattern(20, 10), "png");
  // Grows the small PNG with zeros to exactly the limit, 10485760 bytes, which must still be
  // accepted.
  exact.resize(kMaxImageBytes, '\0');
  EXPECT_THAT(storage_->Save(1, exact), IsOk());

  std::string over = exact + '\0';
  EXPECT_THAT(storage_->Save(2, over),
              ErrorMessage("images: image exceeds maximum allowed size (10 MB)"));
  EXPECT_THAT(storage_->Save(2, over), ErrorIs(ErrImageTooLarge));
  // Two entries, one for each of the two refused Save calls above. The logged size is the limit
  // plus the one extra byte.
  EXPECT_THAT(logs_.Matching({"level=WARN", "msg=\"image too large, skipping\"", "clip_id=2",
                              "size_bytes=10485761", "limit_bytes=10485760"}),
              SizeIs(2));
  EXPECT_FALSE(std::filesystem::exists(storage_->fullPath(2)));
}

// Source width and height, then the thumbnail size expected from them.
struct ThumbCase {
  int w, h, tw, th;
};

// The shorter side is rounded down but never below 1: 100 * 128 / 300 = 42.67 gives 42, and 1 *
// 128 / 1000 gives 1 instead of 0. A picture already within the square is not enlarged.
TEST_F(StorageTest, ThumbnailFitsIn128Square) {
  const ThumbCase cases[] = {
      {256, 256, 128, 128}, {300, 100, 128, 42}, {100, 300, 42, 128},
      {1, 1000, 1, 128},    {1000, 1, 128, 1},   {64, 32, 64, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    const QImage src = pattern(c.w, c.h);
    auto path = storage_->Save(3, encode(src, "png"));
    ASSERT_THAT(path, IsOk());
    const QImage thumb = decodeFile(Storage::ThumbPath(*path));
    EXPECT_EQ(thumb.size(), QSize(c.tw, c.th));
    // Holds for the 64 x 32 case alone, whose thumbnail must match the source pixel for pixel.
    if (c.w <= 128 && c.h <= 128) {
      EXPECT_EQ(thumb, src.convertToFormat(QImage::Format_ARGB32));
    }
  }
}

TEST(ResizeFitTest, TentWidensWithTheReductionFactor) {
  // One white column in black, halved: a tent four source pixels wide gives the two output
  // columns it touches 3/8 and 1/8 of the brightness (a two-pixel box would give 1/2 and 0).
  QImage src(256, 2, QImage::Format_RGB32);
  src.fill(Qt::black);
  for (int y = 0; y < 2; ++y) src.setPixel(128, y, qRgb(255, 255, 255));
  // Output column 64 is centred at 64.5 * 2 = 129 in the source, 0.5 from the white column's
  // centre at 128.5. Its weight is (1 - 0.5 / 2) / 2 = 3/8, and 255 * 3/8 rounds to 96. Column 63
  // is centred at 127, 1.5 away, giving 1/8 and 32. Columns 62 and 65 are more than 2 away and get
  // nothing.
  const QImage out = resizeFit(src, 128).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(out.size(), QSize(128, 1));
  EXPECT_EQ(qRed(out.pixel(62, 0)), 0);
  EXPECT_EQ(qRed(out.pixel(63, 0)), 32);
  EXPECT_EQ(qRed(out.pixel(64, 0)), 96);
  EXPECT_EQ(qRed(out.pixel(65, 0)), 0);
  EXPECT_EQ(qAlpha(out.pixel(64, 0)), 255);

  // Transparency is resampled premultiplied: a transparent neighbour does not darken colour.
  QImage alpha(256, 256, QImage::Format_ARGB32);
  // Transparent pixels here are black underneath, so averaging colour without regard to alpha
  // would darken the red at the edge.
  alpha.fill(Qt::transparent);
  for (int y = 0; y < 256; ++y) {
    for (int x = 128; x < 256; ++x) alpha.setPixel(x, y, qRgba(255, 0, 0, 255));
  }
  const QImage half = resizeFit(alpha, 128).convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(half.pixel(63, 64), qRgba(255, 0, 0, 32));   // 1/8 opaque, still pure red
  EXPECT_EQ(half.pixel(64, 64), qRgba(255, 0, 0, 223));  // 7/8 opaque
  EXPECT_EQ(qAlpha(half.pixel(10, 10)), 0);
  EXPECT_EQ(half.pixel(100, 100), qRgba(255, 0, 0, 255));

  // Within the bound: the very same image, not a copy.
  const QImage small = pattern(128, 20);
  // Equal data pointers show that the result shares the pixel buffer, and constBits does not
  // detach it. A side of exactly 128 counts as within the bound.
  EXPECT_EQ(resizeFit(small, 128).constBits(), small.constBits());
}

TEST(FitDimensionsTest, LongerSideBecomesTheBound) {
  EXPECT_EQ(fitDimensions(300, 100, 128).height, 42);
  EXPECT_EQ(fitDimensions(100, 300, 128).width, 42);
  EXPECT_EQ(fitDimensions(200, 200, 128).width, 128);
  EXPECT_EQ(fitDimensions(5000, 1, 128).height, 1);  // 0 becomes 1
  EXPECT_EQ(fitDimensions(1, 5000, 128).width, 1);
}

// The second picture is under 128 on both sides, so its thumbnail is 50 x 40. A thumbnail left
// from the first save would be 128 x 128.
TEST_F(StorageTest, SavingAgainReplacesBothFiles) {
  ASSERT_THAT(storage_->Save(4, encode(pattern(300, 300), "png")), IsOk());
  auto path = storage_->Save(4, encode(pattern(50, 40), "png"));
  ASSERT_THAT(path, IsOk());
  EXPECT_EQ(decodeFile(*path).size(), QSize(50, 40));
  EXPECT_EQ(decodeFile(Storage::ThumbPath(*path)).size(), QSize(50, 40));
  EXPECT_THAT(filesInDir(), ::testing::ElementsAre("4.png", "4_thumb.png"));
}

TEST_F(StorageTest, FailedWritesLeaveNoTemporaryFile) {
  // A directory where the full image belongs makes the final rename fail.
  ASSERT_EQ(::mkdir(storage_->fullPath(5).c_str(), 0700), 0);
  // A file cannot be renamed over a directory, so the failure comes at the last step, after the
  // temporary file has been written, and does not depend on the user's permissions.
  auto r = storage_->Save(5, encode(pattern(10, 10), "png"));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().Message(), StartsWith("images: write full image clip=5: rename \""));
  EXPECT_THAT(r.error().Message(), HasSubstr("/.img-"));
  EXPECT_THAT(r.error().Message(), HasSubstr(".tmp\" → \"" + storage_->fullPath(5) + "\": "));
  // The one entry is the directory made above: the temporary file is gone and no thumbnail was
  // written.
  EXPECT_THAT(filesInDir(), ::testing::ElementsAre("5.png"));

  // A thumbnail that cannot be written is only a warning.
  ASSERT_EQ(::mkdir((storage_->ImagesDir() + "/6_thumb.png").c_str(), 0700), 0);
  auto ok = storage_->Save(6, encode(pattern(10, 10), "png"));
  EXPECT_THAT(ok, IsOk());
  EXPECT_THAT(logs_.Matching({"level=WARN", "msg=\"thumbnail write failed\"", "clip_id=6"}),
              SizeIs(1));
  // 6_thumb.png is again the blocking directory; 6.png is the image, which stays although its
  // thumbnail failed.
  EXPECT_THAT(filesInDir(), ::testing::ElementsAre("5.png", "6.png", "6_thumb.png"));
}

TEST_F(StorageTest, LoadAndDelete) {
  auto path = storage_->Save(8, encode(pattern(300, 10), "png"));
  ASSERT_THAT(path, IsOk());
  auto bytes = storage_->Load(*path);
  ASSERT_THAT(bytes, IsOk());
  EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(*bytes), "PNG").size(), QSize(300, 10));

  ASSERT_THAT(storage_->Delete(*path), IsOk());
  EXPECT_THAT(filesInDir(), IsEmpty());
  EXPECT_THAT(storage_->Load(*path), ErrorMessage("images: load \"" + *path + "\": open " + *path +
                                                  ": no such file or directory"));

  // Both files missing: success with only the DEBUG line.
  logs_.Clear();
  // The exact list of one line also proves that a missing thumbnail causes no warning.
  EXPECT_THAT(storage_->Delete(*path), IsOk());
  EXPECT_THAT(logs_.Lines(), ::testing::ElementsAre(HasSubstr("msg=\"image deleted\"")));

  // What cannot be removed: the full image fails the call, the thumbnail only warns.
  const std::string full = storage_->fullPath(9);
  ASSERT_EQ(::mkdir(full.c_str(), 0700), 0);
  // Even an empty directory must be refused, not removed, so Delete may not use a call that also
  // deletes directories.
  EXPECT_THAT(storage_->Delete(full), ErrorMessage("images: delete full \"" + full + "\": remove " +
                                                   full + ": is a directory"));
  // With the full image now simply missing, which is no error, the next Delete goes on to the
  // thumbnail.
  ASSERT_EQ(::rmdir(full.c_str()), 0);
  ASSERT_EQ(::mkdir(Storage::ThumbPath(full).c_str(), 0700), 0);
  EXPECT_THAT(storage_->Delete(full), IsOk());
  EXPECT_THAT(logs_.Matching({"level=WARN", "msg=\"could not delete thumbnail\""}), SizeIs(1));
}

// Only a dot in the last path element counts, so the one in "a.b" is ignored, and of several dots
// the last one marks the extension.
TEST(ThumbPathTest, InsertsBeforeTheLastElementsExtension) {
  EXPECT_EQ(Storage::ThumbPath("/d/images/42.png"), "/d/images/42_thumb.png");
  EXPECT_EQ(Storage::ThumbPath("/d/img"), "/d/img_thumb");
  EXPECT_EQ(Storage::ThumbPath("/d/a.b/c"), "/d/a.b/c_thumb");
  EXPECT_EQ(Storage::ThumbPath("x.tar.gz"), "x.tar_thumb.gz");
}

// A name is accepted only in the exact form Save produces: no sign, leading zero, other case or
// repeated suffix. The twenty-digit number does not fit 64 bits and gives no id instead of a
// wrapped one. List uses no other files, so the stray ones planted here must not appear.
TEST_F(StorageTest, FilesAreFoundByTheClipTheyBelongTo) {
  EXPECT_EQ(Storage::ClipIDFromFileName("42.png"), 42);
  EXPECT_EQ(Storage::ClipIDFromFileName("42_thumb.png"), 42);
  for (const char* other :
       {".img-abc.tmp", "42.PNG", "042.png", "-1.png", "+1.png", ".png", "_thumb.png", "4a.png",
        "42_thumb_thumb.png", "99999999999999999999.png"}) {
    EXPECT_EQ(Storage::ClipIDFromFileName(other), std::nullopt) << other;
  }

  ASSERT_THAT(storage_->Save(3, encode(pattern(200, 10), "png")), IsOk());
  // The unnamed stream is closed at the end of the statement, so the file is complete before List
  // runs.
  std::ofstream(storage_->ImagesDir() + "/.img-left.tmp") << "x";
  std::ofstream(storage_->ImagesDir() + "/notes.txt") << "x";
  auto files = storage_->List();
  ASSERT_THAT(files, IsOk());
  ASSERT_THAT(*files, SizeIs(2));
  for (const StoredFile& f : *files) {
    EXPECT_EQ(f.clipID, 3);
    EXPECT_EQ(f.path,
              f.thumbnail ? Storage::ThumbPath(storage_->fullPath(3)) : storage_->fullPath(3));
  }
  // One of each kind, without relying on the order in which List returns them.
  EXPECT_NE((*files)[0].thumbnail, (*files)[1].thumbnail);
}

TEST_F(StorageTest, ConcurrentSavesOfOneIdLeaveOneWholeFile) {
  const std::string a = encode(pattern(300, 200), "png");
  const std::string b = encode(pattern(40, 30), "png");
  std::thread t1([&] {
    // ASSERT inside the lambda ends only this thread's loop; the test itself continues to the
    // joins.
    for (int i = 0; i < 10; ++i) ASSERT_THAT(storage_->Save(11, a), IsOk());
  });
  std::thread t2([&] {
    for (int i = 0; i < 10; ++i) ASSERT_THAT(storage_->Save(11, b), IsOk());
  });
  t1.join();
  t2.join();
  // Either thread may save last, so both sizes are valid. A file mixed from two writers would not
  // be expected to decode to either.
  const QSize size = decodeFile(storage_->fullPath(11)).size();
  EXPECT_TRUE(size == QSize(300, 200) || size == QSize(40, 30));
  EXPECT_THAT(filesInDir(), ::testing::ElementsAre("11.png", "11_thumb.png"));
}

TEST(StorageNewTest, RootsInTheDataDirectory) {
  TempDir dir;
  LogCapture logs;
  // The environment belongs to the whole process, so the old values are kept and put back for
  // tests that run later.
  const std::string oldData = base::Getenv("XDG_DATA_HOME");
  const std::string oldHome = base::Getenv("HOME");
  ::setenv("XDG_DATA_HOME", dir.File("share").c_str(), 1);
  auto s = Storage::New(logs.Logger());
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ((*s)->ImagesDir(), dir.File("share/vellumix/images"));
  EXPECT_EQ(modeOf((*s)->ImagesDir()), 0700u);
  EXPECT_THAT(logs.Matching({"level=INFO", "msg=\"images storage ready\"",
                             "dir=" + dir.File("share/vellumix/images")}),
              SizeIs(1));

  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // Both variables are unset, because HOME serves as the fallback when XDG_DATA_HOME is missing.
  EXPECT_THAT(Storage::New(logs.Logger()),
              ErrorMessage("images: resolve data dir: xdg: data dir: xdg: HOME is not set and no "
                           "XDG override provided"));
  ::setenv("HOME", oldHome.c_str(), 1);
  if (!oldData.empty()) ::setenv("XDG_DATA_HOME", oldData.c_str(), 1);

  // A regular file stands where a parent directory is needed, so creation fails at that parent;
  // the message names both the requested directory and the path that failed.
  std::ofstream(dir.File("file")) << "x";
  EXPECT_THAT(Storage::newStorage(dir.File("file/images"), logs.Logger()),
              ErrorMessage("images: create dir \"" + dir.File("file/images") + "\": mkdir " +
                           dir.File("file") + ": not a directory"));
}

}  // namespace
}  // namespace vellumix::images
