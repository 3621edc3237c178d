// Runs a fuzz target without a fuzzing engine, in one of two ways:
//
//   fuzz_<name> <file or directory>...
//       every file named, and every regular file inside each directory named, once: this is how
//       the committed seed corpus and the regression inputs run in the ordinary test suite.
//   fuzz_<name> --mutate <seconds> [--seed <n>] [--crash-dir <dir>] <file or directory>...
//       a short blind fuzzing run: for that long, inputs made from those files by random
//       mutations (bit flips, byte changes, insertions, deletions, copies within the input,
//       splices with another input, boundary values). It has no coverage feedback (that is what
//       `make fuzz` with AFL++ adds); it is cheap enough for every test run and finds what breaks
//       close to the seeds. An input that crashes or fails a check is written to the crash
//       directory (crash-<seed>-<n>) before the process dies, and the seed that reproduces the
//       whole run is printed first.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace {

bool readFile(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void runOne(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The files named on the command line, directories expanded (sorted, for a stable order).
std::vector<std::filesystem::path> inputFiles(const std::vector<std::string>& args) {
  std::vector<std::filesystem::path> files;
  for (const std::string& a : args) {
    const std::filesystem::path arg(a);
    if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> inDir;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) inDir.push_back(entry.path());
      }
      std::sort(inDir.begin(), inDir.end());
      files.insert(files.end(), inDir.begin(), inDir.end());
    } else if (std::filesystem::exists(arg)) {
      files.push_back(arg);
    }
  }
  return files;
}

// What the crash handler writes: prepared before every run, so that the handler itself only
// calls async-signal-safe functions.
const std::string* gCurrent = nullptr;
char gCrashPath[4096];

extern "C" void onCrash(int sig) {
  if (gCurrent != nullptr && gCrashPath[0] != '\0') {
    const int fd = ::open(gCrashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      std::size_t done = 0;
      while (done < gCurrent->size()) {
        const ssize_t n = ::write(fd, gCurrent->data() + done, gCurrent->size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
      static const char kMsg[] = "the input that failed is in ";
      [[maybe_unused]] ssize_t w = ::write(STDERR_FILENO, kMsg, sizeof kMsg - 1);
      w = ::write(STDERR_FILENO, gCrashPath, std::strlen(gCrashPath));
      w = ::write(STDERR_FILENO, "\n", 1);
    }
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, const std::vector<std::string>& seeds) : rng_(seed), seeds_(seeds) {}

  std::string Next() {
    std::string s = seeds_.empty() ? std::string() : seeds_[below(seeds_.size())];
    const std::size_t steps = 1 + below(8);
    for (std::size_t i = 0; i < steps; ++i) mutate(s);
    return s;
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
  char randomByte() {
    // Boundary values and the bytes parsers care about more often than their share.
    static constexpr char kSpecial[] = {'\0', '\n', ' ',    '"',    '\\',   '%',    '*',    '-',
                                        '=',  '+',  '\x7f', '\x80', '\xc0', '\xe2', '\xef', '\xff'};
    return below(3) == 0 ? kSpecial[below(sizeof kSpecial)] : static_cast<char>(rng_());
  }

  void mutate(std::string& s) {
    constexpr std::size_t kMaxSize = 1 << 16;
    switch (below(7)) {
      case 0:  // flip a bit
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1 << below(8));
        break;
      case 1:  // replace a byte
        if (!s.empty()) s[below(s.size())] = randomByte();
        break;
      case 2:  // insert a few bytes
        if (s.size() < kMaxSize) {
          const std::size_t at = below(s.size() + 1);
          std::string bytes(1 + below(4), '\0');
          for (char& c : bytes) c = randomByte();
          s.insert(at, bytes);
        }
        break;
      case 3:  // delete a range
        if (!s.empty()) {
          const std::size_t at = below(s.size());
          s.erase(at, 1 + below(std::min<std::size_t>(s.size() - at, 16)));
        }
        break;
      case 4:  // copy a range of the input elsewhere into it
        if (!s.empty() && s.size() < kMaxSize) {
          const std::size_t from = below(s.size());
          const std::string piece = s.substr(from, 1 + below(s.size() - from));
          s.insert(below(s.size() + 1), piece);
        }
        break;
      case 5:  // splice: keep a head of this input, append a tail of another seed
        if (!seeds_.empty()) {
          const std::string& other = seeds_[below(seeds_.size())];
          s.resize(below(s.size() + 1));
          s += other.substr(below(other.size() + 1));
        }
        break;
      default:  // a run of one byte (long tokens, deep nesting)
        if (s.size() < kMaxSize) s.insert(below(s.size() + 1), 1 + below(256), randomByte());
        break;
    }
  }

  std::mt19937_64 rng_;
  const std::vector<std::string>& seeds_;
};

int mutateRun(double seconds, std::uint64_t seed, const std::string& crashDir,
              const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> seeds;
  for (const auto& f : files) {
    std::string bytes;
    if (!readFile(f, bytes)) return 1;
    seeds.push_back(std::move(bytes));
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seed inputs\n");
    return 1;
  }
  std::printf("mutating %zu seeds for %.1f s, seed %llu\n", seeds.size(), seconds,
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  if (!crashDir.empty()) std::filesystem::create_directories(crashDir);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, onCrash);

  // The seeds themselves first: a mutation run must not pass where the replay would fail.
  for (const std::string& s : seeds) runOne(s);
  Mutator mutator(seed, seeds);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  // The slowest input is kept: one that takes seconds is a finding of its own.
  std::string slowest;
  std::chrono::steady_clock::duration slowestTime{};
  for (auto now = std::chrono::steady_clock::now(); now < end;) {
    const std::string input = mutator.Next();
    if (!crashDir.empty()) {
      std::snprintf(gCrashPath, sizeof gCrashPath, "%s/crash-%llu-%llu", crashDir.c_str(),
                    static_cast<unsigned long long>(seed), static_cast<unsigned long long>(runs));
    }
    gCurrent = &input;
    runOne(input);
    gCurrent = nullptr;
    ++runs;
    const auto after = std::chrono::steady_clock::now();
    if (after - now > slowestTime) {
      slowestTime = after - now;
      slowest = input;
    }
    now = after;
  }
  const auto slowestMs = std::chrono::duration_cast<std::chrono::milliseconds>(slowestTime).count();
  std::printf("ran %llu mutated inputs, none failed; the slowest took %lld ms\n",
              static_cast<unsigned long long>(runs), static_cast<long long>(slowestMs));
  if (!crashDir.empty() && slowestMs >= 1000) {
    const auto path = std::filesystem::path(crashDir) / ("slow-" + std::to_string(seed));
    std::ofstream(path, std::ios::binary) << slowest;
    std::printf("the slowest input is in %s\n", path.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  double mutateSeconds = -1;
  std::uint64_t seed = std::random_device{}();
  std::string crashDir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mutate" && i + 1 < argc) {
      mutateSeconds = std::atof(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--crash-dir" && i + 1 < argc) {
      crashDir = argv[++i];
    } else {
      paths.push_back(arg);
    }
  }
  const std::vector<std::filesystem::path> files = inputFiles(paths);
  if (mutateSeconds >= 0) return mutateRun(mutateSeconds, seed, crashDir, files);

  int failures = 0;
  for (const auto& f : files) {
    std::string bytes;
    if (readFile(f, bytes)) {
      runOne(bytes);
    } else {
      ++failures;
    }
  }
  std::printf("replayed %zu inputs\n", files.size());
  // An empty run would prove nothing: a corpus that went missing is a failure.
  return failures == 0 && !files.empty() ? 0 : 1;
}
