#include "images/files.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/strings.h"

namespace vellumix::images {

namespace {

constexpr std::string_view kThumbSuffix = "_thumb";

// Removes `path`; a path that does not exist is success. Other failures come back unchanged.
base::Status removeIfExists(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return base::Ok();
  return base::Error::FromErrno(errno).Wrap(fmt::format("remove {}", path));
}

}  // namespace

std::string ThumbPath(std::string_view path) {
  // The extension belongs to the last element only: a dot in a directory name does not count.
  const std::size_t slash = path.rfind('/');
  const std::size_t elemStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  std::string_view ext;
  if (dot != std::string_view::npos && dot >= elemStart) ext = path.substr(dot);
  std::string out(path.substr(0, path.size() - ext.size()));
  out += kThumbSuffix;
  out += ext;
  return out;
}

base::Status DeleteImageFiles(const std::string& path, base::Logger& log) {
  if (auto st = removeIfExists(path); !st) {
    return st.error().Wrap(fmt::format("images: delete full {}", base::Quote(path)));
  }
  const std::string thumb = ThumbPath(path);
  if (auto st = removeIfExists(thumb); !st) {
    log.Warn("could not delete thumbnail", {{"path", thumb}, {"error", st.error()}});
  }
  log.Debug("image deleted", {{"path", path}});
  return base::Ok();
}

}  // namespace vellumix::images
