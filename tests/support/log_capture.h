#pragma once
// A DEBUG logger for tests that keeps every line it is given.

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"

namespace vellumix::testing {

// A DEBUG logger that keeps every line.
class LogCapture {
 public:
  LogCapture()
      : log_(std::make_shared<base::Logger>(base::Level::Debug, [this](std::string_view line) {
          std::lock_guard<std::mutex> g(mu_);
          lines_.emplace_back(line);
        })) {}

  std::shared_ptr<base::Logger> Logger() const { return log_; }

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

  // Every line, one after the other, as a log file would hold them.
  std::string Text() const {
    std::string text;
    for (const auto& line : Lines()) text += line;
    return text;
  }

  // Lines that hold every one of `parts`.
  std::vector<std::string> Matching(std::initializer_list<std::string_view> parts) const {
    std::vector<std::string> out;
    for (const auto& line : Lines()) {
      bool all = true;
      for (auto p : parts) all = all && line.find(p) != std::string::npos;
      if (all) out.push_back(line);
    }
    return out;
  }

  std::size_t Count(std::initializer_list<std::string_view> parts) const {
    return Matching(parts).size();
  }

  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::shared_ptr<base::Logger> log_;
};

}  // namespace vellumix::testing
