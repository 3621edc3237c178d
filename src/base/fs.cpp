/*
 * Resolves paths as plain text and does file work through POSIX calls, retrying reads and writes
 * that a signal interrupts. JoinPath, BaseName and DirName all pass through CleanPath, so their
 * results follow its rules. WriteFileAtomic uses DirName to place its temporary file beside the
 * target, because rename cannot cross file systems, and renames only after the data is synced and
 * the descriptor closed.
 */
#include "base/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "base/scope_guard.h"
#include "base/unique_fd.h"

namespace vellumix::base {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // ".." removes the preceding real element. With nothing to remove it is kept in a relative
      // path and dropped at the root: "a/../../b" gives "../b", "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  // A relative path whose elements cancel out, such as "a/..", ends up here.
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (auto e : elements) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined.append(e);
    any = true;
  }
  if (!any) return "";
  return CleanPath(joined);
}

std::string BaseName(std::string_view path) {
  std::string clean = CleanPath(path);
  if (clean == "/") return "/";
  auto pos = clean.rfind('/');
  return pos == std::string::npos ? clean : clean.substr(pos + 1);
}

std::string DirName(std::string_view path) {
  std::string clean = CleanPath(path);
  auto pos = clean.rfind('/');
  if (pos == std::string::npos) return ".";
  // For "/a" the part before the slash is empty, so the root is returned by name.
  if (pos == 0) return "/";
  return clean.substr(0, pos);
}

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory is accepted here. Any stat failure falls
  // through, and the mkdir below reports the real cause.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Error::FromErrno(ENOTDIR).Wrap(fmt::format("mkdir {}", path));
  }
  // Create the parent first, so that every missing level is made on the way down.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Trailing slashes are gone by now, so the parent of "/a/b/" is "/a" and not the same directory
  // again. A slash at index 0 means the parent is the root, which ends the recursion.
  auto slash = trimmed.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    VX_TRY(MkdirAll(trimmed.substr(0, slash), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved because the lstat below may overwrite errno.
    int e = errno;
    // Another process may have made it in the meantime.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Error::FromErrno(e).Wrap(fmt::format("mkdir {}", path));
  }
  return Ok();
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                       std::string_view tmpPrefix, std::string_view tmpSuffix) {
  const std::string dir = DirName(path);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    tmp = fmt::format("{}/{}{}{}", dir, tmpPrefix, rng() % 1000000000ULL, tmpSuffix);
    // O_EXCL makes open fail when the name is taken, so an existing file is never reused. Only
    // that failure leads to another random name; others return at once.
    fd.Reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) {
      return Error::FromErrno(errno).Wrap(fmt::format("open {}", tmp));
    }
  }
  if (!fd) return Error::FromErrno(EEXIST).Wrap(fmt::format("open {}", tmp));

  // Until the rename, the temporary file is ours to take away again.
  ScopeGuard removeTmp([&] { ::unlink(tmp.c_str()); });
  auto fail = [&](const char* op) {
    return Error::FromErrno(errno).Wrap(fmt::format("{} {}", op, tmp));
  };
  // The umask may have narrowed the mode; set it exactly.
  if (::fchmod(fd.Get(), mode) != 0) return fail("chmod");
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.Get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    // write may accept only part of the data; the loop goes on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.Get()) != 0) return fail("sync");
  // Closed explicitly, so that a failure to close is reported before the rename.
  if (Status closed = fd.Close(); !closed) return closed.error().Wrap(fmt::format("close {}", tmp));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return Error::FromErrno(errno).Wrap(fmt::format("rename {} {}", tmp, path));
  }
  removeTmp.Dismiss();
  return Ok();
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::FromErrno(errno).Wrap(fmt::format("open {}", path));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno).Wrap(fmt::format("read {}", path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace vellumix::base
