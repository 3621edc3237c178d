#pragma once
// Test support for the clipboard, focus and paste code: fake external tools for the failure
// paths (small shell scripts in a temporary directory that a test puts first on PATH), scoped
// environment variables (support/scoped_env.h), a logger whose lines a test can read back, and a
// count of this process's xclip children.
//
// Change PATH or DISPLAY only while no other thread of the test runs a tool.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest-printers.h>

#include "base/error.h"
#include "base/logger.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// Readable failure messages for errors and results.
namespace vellumix::base {
inline void PrintTo(const Error& e, std::ostream* os) { *os << "error \"" << e.Message() << '"'; }
template <class T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  if (!r.has_value()) {
    PrintTo(r.error(), os);
  } else if constexpr (std::is_void_v<T>) {
    *os << "ok";
  } else {
    *os << ::testing::PrintToString(*r);
  }
}
}  // namespace vellumix::base

namespace vellumix::testing {

class FakeTools {
 public:
  // Writes an executable /bin/sh script `name` whose body is `body`. "$DIR" in the body names
  // this directory (for files the script reads or appends to).
  void Write(const std::string& name, const std::string& body) const {
    std::string path = dir_.File(name);
    std::ofstream(path) << "#!/bin/sh\nDIR='" << dir_.Path() << "'\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // Writes a plain data file.
  void WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream(dir_.File(name), std::ios::binary) << content;
  }
  // A data file's content, or "" when it does not exist.
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(dir_.File(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A symbolic link to a real program, so that a PATH of this directory alone offers it.
  void Link(const std::string& name, const std::string& target) const {
    ::symlink(target.c_str(), dir_.File(name).c_str());
  }
  const std::string& Dir() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // This directory first, then the PATH the test process started with.
  std::string PathFirst() const {
    const char* old = std::getenv("PATH");
    return dir_.Path() + ":" + (old ? old : "");
  }

 private:
  TempDir dir_;
};

using LogLines = ::vellumix::testing::LogCapture;

// The pids of this process's children named `comm` (zombies included, so a child that was not
// reaped still counts). With `arg`, only children whose command line holds that argument (a
// zombie's command line is empty).
inline std::vector<int> ChildrenNamed(const std::string& comm, const std::string& arg = "") {
  std::vector<int> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  const std::string self = std::to_string(::getpid());
  while (dirent* e = ::readdir(proc)) {
    std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string c = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (c != comm || ppid != self) continue;
    if (!arg.empty()) {
      // Plain reads: the process may end while we look (ESRCH).
      std::string all;
      int fd = ::open(("/proc/" + name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
      }
      std::string needle(1, '\0');
      needle += arg;
      needle.push_back('\0');
      if (all.find(needle) == std::string::npos) continue;
    }
    pids.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return pids;
}

}  // namespace vellumix::testing
