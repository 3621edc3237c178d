#pragma once
// Storage: the PNG files of image clips, in one directory (the data directory's "images").
//
// Each image clip has a full image "<id>.png" and a thumbnail "<id>_thumb.png" fitted to
// 128 × 128 pixels. Save decodes clipboard bytes (PNG, JPEG, BMP, TIFF and ICO, recognised from
// their leading bytes; anything else is undecodable), re-encodes them as PNG and writes both
// files atomically: a ".img-*.tmp" temporary in the same directory, mode 0600, renamed into
// place, so a reader sees either the old file or the new one whole and no partial file is ever
// left behind. Input is bounded before any work: more than 10485760 bytes is refused without
// decoding, and an image whose header claims more than kMaxPixels pixels is refused as
// undecodable without decoding it.
//
// Files are removed only by Delete. Rows removed elsewhere leave their files; List and
// ClipIDFromFileName let a caller find files whose clip is gone (see history::ExistingIDs).
//
// The operations are virtual so that tests of callers can substitute failures.
//
// THREAD-SAFETY: no mutable state; every member may be called from any thread. Two saves of the
// same id race only over which rename lands last.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/logger.h"

namespace vellumix::images {

inline constexpr base::ErrorKind ErrImageTooLarge{
    "images: image exceeds maximum allowed size (10 MB)"};
inline constexpr base::ErrorKind ErrImageUndecodable{"images: could not decode image bytes"};

// Largest clipboard image Save accepts, in bytes (exactly this many are accepted).
inline constexpr std::size_t kMaxImageBytes = 10485760;
// Largest decoded image Save accepts, in pixels (width × height), checked from the image's
// header before decoding: 32 Mi pixels (8K UHD is 7680 × 4320 = 31.6 Mi), so that a small file
// claiming huge dimensions cannot make the decoder allocate gigabytes.
inline constexpr std::int64_t kMaxPixels = 8192LL * 4096LL;
// Longest side of a thumbnail, in pixels.
inline constexpr int kThumbnailSize = 128;

// A file of the images directory that is named after a clip.
struct StoredFile {
  std::int64_t clipID = 0;
  std::string path;
  bool thumbnail = false;
};

class Storage {
 public:
  // A storage in the data directory's "images" subdirectory (created with mode 0700).
  // Errors: "images: resolve data dir: <cause>", "images: create dir "<dir>": <cause>".
  static base::Result<std::unique_ptr<Storage>> New(std::shared_ptr<base::Logger> log);
  // A storage in `dir` (created with mode 0700 and all missing parents). Logs INFO
  // "images storage ready" with dir. Error: "images: create dir "<dir>": <cause>".
  static base::Result<std::unique_ptr<Storage>> newStorage(const std::string& dir,
                                                           std::shared_ptr<base::Logger> log);

  virtual ~Storage() = default;

  const std::string& ImagesDir() const { return imagesDir_; }

  // Decodes `bytes`, writes the full image and its thumbnail for `clipID`, replacing earlier
  // files of that id, and returns the full image's path. A thumbnail that cannot be written is
  // logged at WARN "thumbnail write failed" and does not fail the save.
  // Errors: ErrImageTooLarge (WARN "image too large, skipping"), ErrImageUndecodable wrapping
  // "decode: <cause>", "images: write full image clip=<id>: <cause>".
  virtual base::Result<std::string> Save(std::int64_t clipID, std::string_view bytes);

  // The whole file. Error: "images: load "<path>": <cause>".
  virtual base::Result<std::string> Load(const std::string& path);

  // Removes the full image and its thumbnail; missing files are fine. A thumbnail that cannot be
  // removed is logged at WARN "could not delete thumbnail". Error: "images: delete full "<path>":
  // <cause>".
  virtual base::Status Delete(const std::string& path);

  // The thumbnail's path for a full image's path: "_thumb" before the extension of the last
  // element ("/d/images/42.png" gives "/d/images/42_thumb.png"). Pure string function.
  static std::string ThumbPath(std::string_view path);

  // The full image's path for a clip id: the images directory joined with "<id>.png".
  std::string fullPath(std::int64_t clipID) const;

  // The clip id a file of the images directory is named after: "42.png" and "42_thumb.png" give
  // 42; temporaries and any other name give nothing. Takes a bare file name, not a path.
  static std::optional<std::int64_t> ClipIDFromFileName(std::string_view name);

  // Every file of the images directory named after a clip (full images and thumbnails), in no
  // particular order. Error: "images: list "<dir>": <cause>".
  virtual base::Result<std::vector<StoredFile>> List() const;

 protected:
  Storage(std::string imagesDir, std::shared_ptr<base::Logger> log);

 private:
  std::string imagesDir_;
  std::shared_ptr<base::Logger> log_;
};

}  // namespace vellumix::images
