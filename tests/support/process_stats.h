#pragma once
// What the test process itself did over a stretch of code, as the kernel counts it, so that a
// test sees every allocation and every read whoever made it (SQLite, the C library), including
// ones SQLite's own counters do not show once the database restarts them.
//
// THREAD-SAFETY: the counters are the whole process's; a test that uses them runs its other
// threads' work outside the stretch it measures.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace vellumix::testing {

// The value of `key` ("VmHWM:") in a /proc/self file of "key value" lines; -1 when absent.
inline long long ProcValue(const char* file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::atoll(line.c_str() + key.size());
  }
  return -1;
}

// True in a build with a sanitizer, whose allocator keeps freed memory in quarantine and adds
// its own around every block: resident figures mean nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// How far the resident memory rose: the kernel's high-water mark, restarted at construction by
// writing 5 to /proc/self/clear_refs. Judge it only when !kSanitizedBuild.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = ProcValue("/proc/self/status", "VmRSS:");
  }

  // The rise of the high-water mark since construction, in bytes; nothing when /proc did not
  // answer. The kernel keeps the counts behind both figures per thread and sums them now and
  // then, so they lag by up to a few hundred KiB: a mark below the start reads as no rise.
  std::optional<long long> Rise() const {
    const long long peak = ProcValue("/proc/self/status", "VmHWM:");
    if (peak < 0 || start_ < 0) return std::nullopt;
    return std::max(0LL, peak - start_) * 1024;
  }

 private:
  long long start_ = -1;
};

// How many bytes the process read through read(2)-like calls (pread of a database file
// included, whether or not the system's file cache served them) since construction.
class BytesRead {
 public:
  BytesRead() : start_(ProcValue("/proc/self/io", "rchar:")) {}

  // Nothing when /proc did not answer.
  std::optional<long long> Count() const {
    const long long now = ProcValue("/proc/self/io", "rchar:");
    if (now < 0 || start_ < 0) return std::nullopt;
    return now - start_;
  }

 private:
  long long start_;
};

}  // namespace vellumix::testing
