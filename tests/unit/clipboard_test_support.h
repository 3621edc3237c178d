#pragma once
// Fake external tools for the failure paths of the clipboard, focus and paste code: small shell
// scripts in a temporary directory that a test puts first on PATH, and a scoped environment
// variable that restores the old value when the test ends.
//
// Change PATH or DISPLAY only while no other thread of the test runs a tool.

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace vellumix::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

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

}  // namespace vellumix::testing
