#pragma once
// File I/O per call for the benchmarks that write the database.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string_view>

namespace vellumix::bench {

// The process's file I/O while it is counting (from construction, between Pause and Resume),
// per iteration, from /proc/self/io: bytes asked of read and write calls (page-cache hits
// included, so what SQLite's own page cache did not hold and what went to the write-ahead log and
// the database) and the number of those calls. Given as counters of the benchmark at the end.
class IOPerCall {
 public:
  explicit IOPerCall(benchmark::State& state) : state_(state), start_(read()) {}
  ~IOPerCall() {
    Pause();
    using benchmark::Counter;
    state_.counters["read_B"] = Counter(sum_.rchar, Counter::kAvgIterations);
    state_.counters["written_B"] = Counter(sum_.wchar, Counter::kAvgIterations);
    state_.counters["reads"] = Counter(sum_.syscr, Counter::kAvgIterations);
    state_.counters["writes"] = Counter(sum_.syscw, Counter::kAvgIterations);
  }
  IOPerCall(const IOPerCall&) = delete;
  IOPerCall& operator=(const IOPerCall&) = delete;

  void Pause() {
    if (!counting_) return;
    const Figures now = read();
    sum_.rchar += now.rchar - start_.rchar;
    sum_.wchar += now.wchar - start_.wchar;
    sum_.syscr += now.syscr - start_.syscr;
    sum_.syscw += now.syscw - start_.syscw;
    counting_ = false;
  }

  void Resume() {
    start_ = read();
    counting_ = true;
  }

 private:
  struct Figures {
    double rchar = 0, wchar = 0, syscr = 0, syscw = 0;
  };
  static Figures read() {
    Figures f;
    if (FILE* io = std::fopen("/proc/self/io", "r")) {
      char key[32];
      double value = 0;
      while (std::fscanf(io, "%31[^:]: %lf\n", key, &value) == 2) {
        const std::string_view k(key);
        if (k == "rchar") f.rchar = value;
        if (k == "wchar") f.wchar = value;
        if (k == "syscr") f.syscr = value;
        if (k == "syscw") f.syscw = value;
      }
      std::fclose(io);
    }
    return f;
  }
  benchmark::State& state_;
  Figures start_;
  Figures sum_;
  bool counting_ = true;
};

}  // namespace vellumix::bench
