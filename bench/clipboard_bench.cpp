// Clipboard capture costs, on a private Xvfb with the real tools:
//
//   BM_LookText        one look (a tick that runs the tools) with text on the clipboard, the gate
//                      off; wall time and CPU time including the child processes.
//   BM_FloorTwoXclips  the floor: the same two xclip runs made with bare posix_spawn.
//   BM_LookInProcess   one look read in-process over the X connection (TARGETS and the text),
//                      as the monitor makes it when change events are available.
//   BM_CopyToCommit    from `xclip -in` having set a new text to its row being committed, through
//                      the whole service (change events; median and worst of 50).
//   BM_IdleCpu         CPU seconds per hour of idle polling at 500 ms, with and without the
//                      change-event gate, projected from a run of VX_BENCH_IDLE_SECONDS (60).
//
// After the runs, the ratios of the look to its floor are printed from the medians.
//
//   build/bench/clipboard_bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/logger.h"
#include "base/process.h"
#include "clipboard/monitor.h"
#include "clipboard/reader.h"
#include "clipboard/selection_watch.h"
#include "clipboard/service.h"
#include "database/database.h"
#include "history/repository.h"
#include "images/storage.h"
#include "settings/store.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

extern char** environ;

namespace vellumix {
namespace {

using Clock = std::chrono::steady_clock;

// CPU time of this process and of its reaped children, in seconds.
double cpuSeconds() {
  auto seconds = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self) + seconds(children);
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

void copyText(const std::string& text) {
  base::RunOptions options;
  options.stdinData = text;
  auto run = base::Run("xclip", {"-in", "-selection", "clipboard"}, options);
  if (!run || !run->Success()) {
    std::fprintf(stderr, "xclip -in failed\n");
    std::exit(1);
  }
}

std::shared_ptr<base::Logger> quietLog() {
  return std::make_shared<base::Logger>(base::Level::Error, [](std::string_view) {});
}

// A realistic clipboard text of about a kilobyte.
std::string sampleText() {
  std::string s;
  while (s.size() < 1000) s += "The quick brown fox jumps over the lazy dog. ";
  return s;
}

// ---------------------------------------------------------------------------------------------

void BM_LookText(benchmark::State& state) {
  display();
  copyText(sampleText());
  clipboard::EventQueue events(clipboard::kEventsCapacity);
  clipboard::MonitorOptions options;
  options.openWatch = nullptr;  // every tick looks
  auto monitor = clipboard::NewMonitor(clipboard::NewCommandReader(), &events,
                                       std::chrono::milliseconds(500), quietLog(), options);
  auto ctx = base::Context::Background();
  monitor->tick(ctx);  // reports the text once; later looks find the same hash
  events.TryPop();
  double cpu = 0;
  for (auto _ : state) {
    double before = cpuSeconds();
    monitor->tick(ctx);
    cpu += cpuSeconds() - before;
  }
  state.counters["cpu_ms"] =
      benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LookText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Runs xclip with `args`, reading its output to the end, with nothing but posix_spawn.
void spawnXclip(const char* const* argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, "xclip", &fa, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    std::abort();
  }
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  char buf[65536];
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
}

void BM_FloorTwoXclips(benchmark::State& state) {
  display();
  copyText(sampleText());
  const char* probe[] = {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o", nullptr};
  const char* text[] = {"xclip", "-out", "-selection", "clipboard", nullptr};
  double cpu = 0;
  for (auto _ : state) {
    double before = cpuSeconds();
    spawnXclip(probe);
    spawnXclip(text);
    cpu += cpuSeconds() - before;
  }
  state.counters["cpu_ms"] =
      benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FloorTwoXclips)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_LookInProcess(benchmark::State& state) {
  display();
  copyText(sampleText());
  auto watch = clipboard::OpenSelectionWatch(images::kMaxImageBytes);
  if (!watch) std::abort();
  auto ctx = base::Context::Background();
  double cpu = 0;
  for (auto _ : state) {
    double before = cpuSeconds();
    clipboard::Look look = (*watch)->Read(ctx);
    cpu += cpuSeconds() - before;
    if (look.kind != clipboard::Look::Kind::Text) std::abort();
  }
  state.counters["cpu_ms"] =
      benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LookInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// ---------------------------------------------------------------------------------------------

struct Store {
  testing::TempDir dir;
  std::unique_ptr<database::Database> db;
  std::unique_ptr<history::Repository> repo;
  std::unique_ptr<settings::Service> settings;
  std::unique_ptr<images::Storage> images;

  Store() {
    auto log = quietLog();
    db = std::move(database::Database::Open(dir.File("vellumix.db"), log).value());
    repo = std::make_unique<history::Repository>(*db, log);
    settings = std::make_unique<settings::Service>(*db, log);
    images = std::move(images::Storage::newStorage(dir.File("images"), log).value());
  }
};

void BM_CopyToCommit(benchmark::State& state) {
  display();
  Store store;
  auto ctx = base::Context::Background();
  if (!store.settings->Set(ctx, "poll_interval_ms", "100")) std::abort();
  auto service = clipboard::NewService(clipboard::NewCommandReader(), store.repo.get(),
                                       store.images.get(), store.settings.get(), quietLog());
  clipboard::Subscription sub = service->Subscribe();
  service->Start(ctx);
  std::vector<double> samples;
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> phase(0, 99);
  int n = 0;
  for (auto _ : state) {
    // Let a tick or two pass, and copy at a random phase of the poll period.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + phase(rng)));
    while (sub.TryReceive()) {
    }
    // xclip -in reads the text, takes the clipboard and leaves a child serving it; the clock
    // starts when the command returns, that is when the new text is on the clipboard.
    copyText("copy number " + std::to_string(n++) + " " + sampleText());
    auto start = Clock::now();
    auto [wait, cancel] = base::Context::WithTimeout(ctx, std::chrono::seconds(5));
    if (!sub.Wait(wait)) std::abort();
    cancel();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1e3);
  }
  service->Stop();
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["worst_ms"] = samples.back();
}
BENCHMARK(BM_CopyToCommit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

// ---------------------------------------------------------------------------------------------

void BM_IdleCpu(benchmark::State& state) {
  display();
  const bool gate = state.range(0) != 0;
  double seconds = 60;
  if (const char* s = std::getenv("VX_BENCH_IDLE_SECONDS")) seconds = std::atof(s);
  copyText(sampleText());
  for (auto _ : state) {
    clipboard::EventQueue events(clipboard::kEventsCapacity);
    clipboard::MonitorOptions options;
    if (!gate) options.openWatch = nullptr;
    auto monitor = clipboard::NewMonitor(clipboard::NewCommandReader(), &events,
                                         std::chrono::milliseconds(500), quietLog(), options);
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    double before = cpuSeconds();
    monitor->Start(ctx);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    cancel();
    monitor->Wait();
    double used = cpuSeconds() - before;
    state.counters["cpu_s_per_hour"] = used * 3600.0 / seconds;
  }
}
BENCHMARK(BM_IdleCpu)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("gate")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Ratios of the look to its floor, from the medians (or the only run).

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.function_name;
      Figures& f = figures_[name];
      if (aggregate || !f.fromMedian) {
        f.fromMedian = aggregate;
        f.wall = run.GetAdjustedRealTime();
        auto cpu = run.counters.find("cpu_ms");
        if (cpu != run.counters.end()) f.cpu = cpu->second.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    auto look = figures_.find("BM_LookText");
    auto floor = figures_.find("BM_FloorTwoXclips");
    if (look == figures_.end() || floor == figures_.end()) return;
    std::printf("\nlook / floor: wall %.3f ms / %.3f ms = %.2fx, cpu %.3f ms / %.3f ms = %.2fx\n",
                look->second.wall, floor->second.wall, look->second.wall / floor->second.wall,
                look->second.cpu, floor->second.cpu, look->second.cpu / floor->second.cpu);
  }

 private:
  struct Figures {
    bool fromMedian = false;
    double wall = 0;
    double cpu = 0;
  };
  std::map<std::string, Figures> figures_;
};

}  // namespace
}  // namespace vellumix

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vellumix::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
