#pragma once
// How far the test process's resident memory rose above where it stood, over a stretch of code:
// the kernel's high-water mark, restarted by writing 5 to /proc/self/clear_refs. It sees every
// allocation SQLite, the C library or anything else made and touched, also ones freed before
// the stretch ended, which SQLite's own counters do not once the database restarts them.
//
// THREAD-SAFETY: one per process at a time (the mark is the process's).

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace vellumix::testing {

class PeakMemory {
 public:
  // Restarts the high-water mark at the current resident size.
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = kib("VmRSS:");
  }

  // The rise of the high-water mark since construction, in bytes; -1 when /proc did not answer.
  long long Rise() const {
    const long long peak = kib("VmHWM:");
    if (peak < 0 || start_ < 0) return -1;
    return (peak - start_) * 1024;
  }

 private:
  static long long kib(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(key)) return std::atoll(line.c_str() + key.size());
    }
    return -1;
  }

  long long start_ = -1;
};

}  // namespace vellumix::testing
