#pragma once
// Sets environment variables for the life of a test and puts the old values back (in reverse
// order, so a variable set twice ends with its original value).

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumix::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets (or, for std::nullopt, unsets) one variable at once.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { Set(name, value); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

  // Sets `name` to `value`, or unsets it for std::nullopt.
  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vellumix::testing
