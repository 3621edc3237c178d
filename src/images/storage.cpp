/*
 * Maps a clip id to a pair of PNG files and maps directory entries back to clip ids. Save passes
 * the bytes through a size check, decoding, the full image and then the thumbnail, and stops at
 * the first failure before the thumbnail. No index is kept: the file name is the only link between
 * a file and its clip, so ClipIDFromFileName has to accept what fullPath and ThumbPath build from
 * a non-negative id.
 */
#include "images/storage.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"
#include "images/codec.h"
#include "images/files.h"
#include "xdg/xdg.h"

namespace vellumix::images {

namespace {

constexpr std::string_view kPNGExt = ".png";
// Must equal the constant of the same name in files.cpp, which builds the thumbnail names;
// otherwise List no longer recognises thumbnails.
constexpr std::string_view kThumbSuffix = "_thumb";

}  // namespace

Storage::Storage(std::string imagesDir, std::shared_ptr<base::Logger> log)
    : imagesDir_(std::move(imagesDir)), log_(std::move(log)) {}

base::Result<std::unique_ptr<Storage>> Storage::New(std::shared_ptr<base::Logger> log) {
  auto dataDir = xdg::DataDir();
  if (!dataDir) return dataDir.error().Wrap("images: resolve data dir");
  return newStorage(base::JoinPath({*dataDir, "images"}), std::move(log));
}

base::Result<std::unique_ptr<Storage>> Storage::newStorage(const std::string& dir,
                                                           std::shared_ptr<base::Logger> log) {
  if (auto st = base::MkdirAll(dir, 0700); !st) {
    return st.error().Wrap(fmt::format("images: create dir {}", base::Quote(dir)));
  }
  // Logging comes first because the next statement moves the logger away.
  log->Info("images storage ready", {{"dir", dir}});
  return std::unique_ptr<Storage>(new Storage(dir, std::move(log)));
}

std::string Storage::fullPath(std::int64_t clipID) const {
  return base::JoinPath({imagesDir_, fmt::format("{}{}", clipID, kPNGExt)});
}

base::Result<std::string> Storage::Save(std::int64_t clipID, std::string_view bytes) {
  if (bytes.size() > kMaxImageBytes) {
    log_->Warn("image too large, skipping", {{"clip_id", static_cast<long long>(clipID)},
                                             {"size_bytes", bytes.size()},
                                             {"limit_bytes", kMaxImageBytes}});
    return ErrImageTooLarge;
  }

  auto img = decodeImage(bytes);
  if (!img) {
    // The decoder's reason is appended to the kind's text, so the message still tells an unknown
    // format from damaged data.
    return base::Error(ErrImageUndecodable)
        .WithMessage(fmt::format("{}: {}", ErrImageUndecodable.text, img.error().Message()));
  }

  const std::string full = fullPath(clipID);
  if (auto st = writePNG(full, *img); !st) {
    return st.error().Wrap(fmt::format("images: write full image clip={}", clipID));
  }
  log_->Debug("full image saved", {{"clip_id", static_cast<long long>(clipID)}, {"path", full}});

  const std::string thumb = ThumbPath(full);
  // A 1920 × 1080 picture gives 128 × 72 here; one already within 128 × 128 is written again
  // unscaled.
  if (auto st = writePNG(thumb, resizeFit(*img, kThumbnailSize)); !st) {
    log_->Warn("thumbnail write failed",
               {{"clip_id", static_cast<long long>(clipID)}, {"error", st.error()}});
  } else {
    log_->Debug("thumbnail saved", {{"clip_id", static_cast<long long>(clipID)}, {"path", thumb}});
  }
  return full;
}

base::Result<std::string> Storage::Load(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return data.error().Wrap(fmt::format("images: load {}", base::Quote(path)));
  return data;
}

base::Status Storage::Delete(const std::string& path) { return DeleteImageFiles(path, *log_); }

std::string Storage::ThumbPath(std::string_view path) { return images::ThumbPath(path); }

std::optional<std::int64_t> Storage::ClipIDFromFileName(std::string_view name) {
  if (name.size() <= kPNGExt.size() || !name.ends_with(kPNGExt)) return std::nullopt;
  name.remove_suffix(kPNGExt.size());
  // One suffix at most is removed: "42_thumb.png" becomes "42", while "42_thumb_thumb.png" leaves
  // "42_thumb" and fails the digit check.
  if (name.ends_with(kThumbSuffix)) name.remove_suffix(kThumbSuffix.size());
  // Only the form fullPath writes: decimal digits without sign or leading zero.
  if (name.empty() || (name.size() > 1 && name.front() == '0')) return std::nullopt;
  // from_chars alone would accept a leading minus and stop quietly at the first other character.
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  // Digits beyond the int64 range, such as 9223372036854775808, end here as no id.
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return id;
}

base::Result<std::vector<StoredFile>> Storage::List() const {
  DIR* d = ::opendir(imagesDir_.c_str());
  if (d == nullptr) {
    return base::Error::FromErrno(errno)
        .Wrap(fmt::format("open {}", imagesDir_))
        .Wrap(fmt::format("images: list {}", base::Quote(imagesDir_)));
  }
  std::vector<StoredFile> files;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (auto id = ClipIDFromFileName(name)) {
      // The name points into the directory entry, which the next readdir may overwrite, so the
      // stored path is a string of its own.
      files.push_back(StoredFile{*id, base::JoinPath({imagesDir_, name}),
                                 name.ends_with(std::string(kThumbSuffix) + std::string(kPNGExt))});
    }
  }
  // A null from readdir means either the end or a failure, and only errno tells which; it is saved
  // before closedir can change it.
  const int err = errno;
  ::closedir(d);
  if (err != 0) {
    return base::Error::FromErrno(err)
        .Wrap(fmt::format("readdir {}", imagesDir_))
        .Wrap(fmt::format("images: list {}", base::Quote(imagesDir_)));
  }
  return files;
}

}  // namespace vellumix::images
