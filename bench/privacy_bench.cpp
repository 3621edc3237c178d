// What making deletion real costs: inserting and deleting one clip with the connection's
// secure_delete on (as the program runs) and off, and the purge that follows deletions (the
// full-text index's partitions that held deleted clips rewritten, then a TRUNCATE checkpoint)
// with the bytes it writes and the longest piece of it (one partition), on a history of 100,000
// text clips of 20 to 2,000 characters in a database opened as the program opens it.
//
// Run: privacy_bench [--benchmark_repetitions=5 --benchmark_report_aggregates_only=true]
// (VX_BENCH_CLIPS=<n> changes the history size).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/logger.h"
#include "database/database.h"
#include "database/fts_partitions.h"
#include "domain/clip.h"
#include "hash/hash.h"
#include "history/repository.h"
#include "proc_io.h"

namespace vx = vellumix;
using vellumix::bench::IOPerCall;

namespace {

std::int64_t historySize() {
  if (const char* n = std::getenv("VX_BENCH_CLIPS")) return std::max(1000LL, std::atoll(n));
  return 100000;
}

// Texts of words drawn with a skew, 20 to 2,000 characters (log-uniform).
class Corpus {
 public:
  std::string Text() {
    static const char* syl[] = {"ka",  "lo",  "mi",  "ne",  "ru",  "sa",  "ti",  "vo",  "pe", "da",
                                "gri", "stu", "bel", "ton", "mar", "quo", "zen", "fir", "lap"};
    std::uniform_real_distribution<double> logLen(std::log(20.0), std::log(2000.0));
    const auto chars = static_cast<std::size_t>(std::exp(logLen(rng_)));
    std::uniform_int_distribution<int> pick(0, 18), len(1, 4);
    std::string out;
    while (out.size() < chars) {
      if (!out.empty()) out += ' ';
      for (int i = len(rng_); i > 0; --i) out += syl[pick(rng_)];
    }
    return out + fmt::format(" {}", serial_++);  // every text distinct
  }

 private:
  std::mt19937 rng_{7};
  std::int64_t serial_ = 0;
};

struct Store {
  std::string dir;
  std::unique_ptr<vx::database::Database> db;
  std::unique_ptr<vx::history::Repository> repo;
  Corpus corpus;
  std::int64_t nextTime = 1767225600;
  vx::base::Context ctx = vx::base::Context::Background();

  vx::domain::Clip clip() {
    vx::domain::Clip c;
    c.Type = vx::domain::ClipType::Text();
    c.Content = corpus.Text();
    c.Hash = vx::hash::String(c.Content);
    c.CreatedAt = vx::domain::Time::FromUnix(nextTime++);
    return c;
  }
  std::int64_t insert() { return *repo->Insert(ctx, clip()); }
  void secureDelete(bool on) {
    (void)db->Exec(ctx, on ? "PRAGMA secure_delete = ON" : "PRAGMA secure_delete = OFF");
  }
};

Store& store() {
  static Store* s = [] {
    auto* st = new Store;
    char tmpl[] = "/tmp/vx-privacy-bench.XXXXXX";
    st->dir = ::mkdtemp(tmpl);
    auto log = std::make_shared<vx::base::Logger>(vx::base::Level::Error, [](std::string_view) {});
    st->db = std::move(*vx::database::Database::Open(st->dir + "/vellumix.db", log));
    st->repo = std::make_unique<vx::history::Repository>(*st->db, log);
    const std::int64_t n = historySize();
    std::fprintf(stderr, "building a history of %lld clips...\n", static_cast<long long>(n));
    (void)st->db->Transaction(st->ctx, [&](vx::database::Conn& c) -> vx::base::Status {
      for (std::int64_t i = 0; i < n; ++i) {
        const vx::domain::Clip clip = st->clip();
        (void)c.Exec(
            "INSERT INTO clips (type, content, hash, is_favorite, created_at) "
            "VALUES ('text', ?, ?, 0, ?)",
            {clip.Content, clip.Hash, fmt::format("2026-01-01T00:00:00Z")});
        // The full-text index in partitions, as the program's own inserts leave it.
        (void)vx::database::OpenPartitionWhenFull(c, vx::database::kPartitionPositions);
      }
      return vx::base::Ok();
    });
    // The index as it stands after a history grew clip by clip: merged once, then fresh segments.
    (void)st->repo->PurgeDeleted(st->ctx);
    for (int i = 0; i < 200; ++i) st->insert();
    return st;
  }();
  return *s;
}

void BM_Insert(benchmark::State& state) {
  Store& s = store();
  s.secureDelete(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(s.insert());
  s.secureDelete(true);
}

void BM_Delete(benchmark::State& state) {
  Store& s = store();
  s.secureDelete(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t id = s.insert();
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.repo->Delete(s.ctx, id));
  }
  s.secureDelete(true);
}

// The purge after `range(0)` deletions of clips from all over the history.
void BM_PurgeDeleted(benchmark::State& state) {
  Store& s = store();
  IOPerCall io(state);
  std::chrono::steady_clock::duration longest{};
  std::int64_t pieces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    io.Pause();
    std::vector<std::int64_t> ids;
    (void)s.db->Query(s.ctx, "SELECT id FROM clips ORDER BY random() LIMIT ?", {state.range(0)},
                      [&](const vx::database::Row& row) {
                        ids.push_back(row.Int64(0));
                        return vx::base::Ok();
                      });
    for (std::int64_t id : ids) (void)s.repo->Delete(s.ctx, id);
    io.Resume();
    state.ResumeTiming();
    // The longest the purge holds the connection at a stretch: what a read made meanwhile (the
    // popup's) may wait.
    auto pieceStart = std::chrono::steady_clock::now();
    auto markPiece = [&] {
      const auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, now - pieceStart);
      pieceStart = now;
      ++pieces;
    };
    benchmark::DoNotOptimize(s.repo->PurgeDeleted(s.ctx, markPiece));
    markPiece();
  }
  state.counters["pieces"] = static_cast<double>(pieces);
  state.counters["longest_piece_ms"] = std::chrono::duration<double, std::milli>(longest).count();
}

}  // namespace

// Argument: secure_delete off (0) or on (1).
BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_Delete)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_PurgeDeleted)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(store().dir);
  return 0;
}
