/*
 * Finds the running executable through /proc and maps between front program and GUI part by folder
 * names alone, accepting a mapped path only if an executable file is there.
 */
#include "launch/launch.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/fs.h"

namespace vellumix::launch {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  // The regular-file test matters because a searchable directory also passes X_OK, and
  // libexec/vellumix is a directory when installed.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string SelfPath() {
  std::array<char, PATH_MAX> buf;
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long path silently, so a completely filled buffer is treated as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string GuiPartFor(std::string_view frontPath) {
  const std::string dir = base::DirName(frontPath);
  for (const std::string& candidate :
       {base::JoinPath({dir, "libexec", "vellumix"}),
        base::JoinPath({dir, "..", "libexec", "vellumix", "vellumix"})}) {
    if (isExecutableFile(candidate)) return candidate;
  }
  return {};
}

std::string FrontProgramFor(std::string_view path) {
  if (base::BaseName(path) != "vellumix") return std::string(path);
  const std::string dir = base::DirName(path);
  std::string candidate;
  if (base::BaseName(dir) == "libexec") {
    candidate = base::JoinPath({dir, "..", "vellumix"});  // build tree
  } else if (base::BaseName(dir) == "vellumix" && base::BaseName(base::DirName(dir)) == "libexec") {
    candidate = base::JoinPath({dir, "..", "..", "bin", "vellumix"});  // installed
  }
  // The candidate is still empty when neither layout matched, which isExecutableFile rejects, so a
  // front program maps to itself.
  if (isExecutableFile(candidate)) return candidate;
  return std::string(path);
}

}  // namespace vellumix::launch
