// Restoring a text to the clipboard, on a private Xvfb, read back by a separate `xclip -o`:
//
//   BM_RestoreTools      today's tool path: `xclip -in -selection clipboard` (as the text tools
//                        write), then the reader until it reads the new text.
//   BM_RestoreInProcess  SelectionOwner::Own, then the reader until it reads the new text.
//
// The reader is `xclip -o` (reader:0), or a client that already runs (reader:1: an in-process
// Selection on a connection of its own), which leaves the reader's process start out.
//   BM_ReadFloor         `xclip -o` alone with our text already on the clipboard: the part of
//                        both figures above that is the reader's own start.
//   BM_Restore40MB       a 40 MB text owned in-process (tools:0) and read back by `xclip -o` (to a
//                        file), in a fresh process of this program: the time and the owner's peak
//                        memory growth (VmHWM), beside the text's size; tools:1 the same text set
//                        with `xclip -in` from a file, for the time alone.
//
// Each restore is timed from the request to the reader having exited with the new text (median
// and p90 of the iterations). cpu_ms is the writer's CPU per restore: this process's threads but
// the one that runs the reader, plus the children reaped while writing (the xclip that reads the
// text in; the child it leaves to serve it is not ours to reap and is not counted).
//
//   build/bench/owner_bench

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "platform/x11/owner.h"
#include "platform/x11/selection.h"
#include "support/big_text.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

extern char** environ;

namespace vellumix {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double usage(int who) {
  rusage u{};
  getrusage(who, &u);
  return seconds(u);
}

// A private X server for the whole run, stopped at exit.
void display() {
  static testing::XvfbServer x;
  static const bool ready = [] {
    if (!x.Ok()) {
      std::fprintf(stderr, "Xvfb: %s\n", x.Problem().c_str());
      std::exit(1);
    }
    setenv("DISPLAY", x.Display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return true;
  }();
  (void)ready;
}

std::string sampleText(int n) {
  std::string s = "restore number " + std::to_string(n) + " ";
  while (s.size() < 1000) s += "The quick brown fox jumps over the lazy dog. ";
  return s;
}

std::string xclipOut() {
  auto run = base::Run("xclip", {"-selection", "clipboard", "-o"}, {});
  return run && run->Success() ? run->out : std::string();
}

// The other client: `xclip -o` (reader 0), or a reader that is already running (reader 1: a
// Selection of this process, on an X connection of its own), which leaves out a process start.
std::string readOnce(int reader) {
  if (reader == 0) return xclipOut();
  static auto selection = x11::Selection::Open();
  if (!selection) std::abort();
  auto t = (*selection)->Read(base::Context::Background(), "UTF8_STRING", 1 << 20);
  return t ? t->data : std::string();
}

// Reads until the reader sees `want` (a tool writer takes the clipboard in a child of its own,
// a moment after the command returns). Returns the number of reads.
int readUntil(int reader, const std::string& want) {
  for (int reads = 1;; ++reads) {
    if (readOnce(reader) == want) return reads;
    if (reads > 1000) {
      std::fprintf(stderr, "the reader never saw the restored text\n");
      std::exit(1);
    }
  }
}

void report(benchmark::State& state, std::vector<double> ms, std::vector<double> cpu,
            double reads) {
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["cpu_ms"] = cpu[cpu.size() / 2];
  state.counters["reads"] = reads / static_cast<double>(ms.size());
}

// One restore timed: `write` puts the text on the clipboard, then a reader reads it.
template <class Write>
void restores(benchmark::State& state, Write write) {
  std::vector<double> ms, cpu;
  double reads = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string text = sampleText(n++);
    const double self0 = usage(RUSAGE_SELF), children0 = usage(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    write(text);
    const double children1 = usage(RUSAGE_CHILDREN), reader0 = usage(RUSAGE_THREAD);
    reads += readUntil(static_cast<int>(state.range(0)), text);
    const auto end = Clock::now();
    const double reader = usage(RUSAGE_THREAD) - reader0;
    const double writer = (usage(RUSAGE_SELF) - self0 - reader) + (children1 - children0);
    const double took = std::chrono::duration<double>(end - start).count();
    ms.push_back(took * 1e3);
    cpu.push_back(writer * 1e3);
    state.SetIterationTime(took);
  }
  report(state, ms, cpu, reads);
}

void BM_RestoreTools(benchmark::State& state) {
  display();
  restores(state, [](const std::string& text) {
    base::RunOptions options;
    options.stdinData = text;
    auto run = base::Run("xclip", {"-in", "-selection", "clipboard"}, options);
    if (!run || !run->Success()) std::abort();
  });
}
BENCHMARK(BM_RestoreTools)
    ->ArgName("reader")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(100);

void BM_RestoreInProcess(benchmark::State& state) {
  display();
  auto owner = x11::SelectionOwner::Open();
  if (!owner) std::abort();
  restores(state, [&](const std::string& text) {
    if (!(*owner)->Own(x11::SelectionName::Clipboard, x11::TextOffer(text))) std::abort();
  });
}
BENCHMARK(BM_RestoreInProcess)
    ->ArgName("reader")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(100);

void BM_ReadFloor(benchmark::State& state) {
  display();
  auto owner = x11::SelectionOwner::Open();
  if (!owner || !(*owner)->Own(x11::SelectionName::Clipboard, x11::TextOffer(sampleText(0)))) {
    std::abort();
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (xclipOut() != sampleText(0)) std::abort();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    state.SetIterationTime(ms.back() / 1e3);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_ReadFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// ---------------------------------------------------------------------------------------------
// The 40 MB restore, in a fresh process so that its peak memory is its own.

constexpr std::size_t kBigBytes = 40'000'000;

long hwmKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Runs xclip with `args`, its standard input from `in` (or /dev/null) and its output to `out`;
// whether it succeeded.
bool xclipFiles(const std::vector<const char*>& args, const char* in, const char* out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>("xclip")};
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const bool started = posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  return read.str();
}

// The child: restores the 40 MB text in-process (or with `xclip -in` from a file, for `tools`)
// and prints "<seconds> <peak growth in bytes>" once `xclip -o` has read the whole text.
int bigRestoreChild(bool tools) {
  auto owner = x11::SelectionOwner::Open();
  if (!owner) return 2;
  testing::TempDir dir;
  const std::string file = dir.File("out"), source = dir.File("in");
  if (tools) {
    std::ofstream(source, std::ios::binary) << testing::BigText(kBigBytes);
  }
  // The text counts in the peak (the owner holds it), its making not in the time.
  const long before = hwmKiB();
  std::string text = tools ? std::string() : testing::BigText(kBigBytes);
  const auto start = Clock::now();
  if (tools) {
    if (!xclipFiles({"-in", "-selection", "clipboard"}, source.c_str(), "/dev/null")) return 3;
  } else {
    if (!(*owner)->Own(x11::SelectionName::Clipboard, x11::TextOffer(std::move(text)))) return 3;
  }
  // The reader writes to a file: its output held here would count as the owner's memory. A tool
  // writer takes the clipboard in a child of its own, a moment after the command returns.
  for (int reads = 0;; ++reads) {
    if (reads > 100) return 4;
    if (xclipFiles({"-selection", "clipboard", "-o"}, "/dev/null", file.c_str()) &&
        std::filesystem::file_size(file) == kBigBytes) {
      break;
    }
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  const long after = hwmKiB();
  if (slurp(file) != testing::BigText(kBigBytes)) {
    std::fprintf(stderr, "the 40 MB text did not come back byte-exact\n");
    return 5;
  }
  std::printf("%.6f %ld\n", took, (after - before) * 1024);
  return 0;
}

// tools:0 the in-process owner; tools:1 `xclip -in`, whose own memory is not this process's.
void BM_Restore40MB(benchmark::State& state) {
  display();
  const bool tools = state.range(0) != 0;
  for (auto _ : state) {
    std::vector<std::string> args{"--big-restore-child"};
    if (tools) args.emplace_back("tools");
    auto run = base::Run("/proc/self/exe", args, {});
    double took = 0;
    long growth = 0;
    if (!run || !run->Success() || std::sscanf(run->out.c_str(), "%lf %ld", &took, &growth) != 2) {
      state.SkipWithError("the 40 MB restore failed");
      return;
    }
    state.SetIterationTime(took);
    state.counters["seconds"] = took;
    if (!tools) {
      state.counters["peak_growth_MB"] = static_cast<double>(growth) / 1e6;
      state.counters["growth_per_text"] = static_cast<double>(growth) / kBigBytes;
    }
  }
}
BENCHMARK(BM_Restore40MB)
    ->ArgName("tools")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
}  // namespace vellumix

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--big-restore-child") {
    return vellumix::bigRestoreChild(argc > 2 && std::string(argv[2]) == "tools");
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
