// The clip store's speed on a realistic history, each call beside its floor: the same statement
// through the bare sqlite3 C API (prepared once, columns copied out), and for images a bare QImage
// decode plus one PNG encode.
//
// The history holds 100,000 text clips of 20 to 2,000 characters (log-uniform, so most are
// short, as copies are), made of words drawn with a Zipf-like skew, one second apart, 1% pinned,
// in a database opened exactly as the program opens it. After the runs, a table gives every
// call's median and its ratio to its floor's median.
//
// Run: store_bench [--benchmark_filter=...]   (VX_BENCH_CLIPS=<n> changes the history size,
// VX_BENCH_DIR=<dir> keeps it, VX_BENCH_REPS=<n> changes the number of repetitions;
// VX_BENCH_MIGRATION=1 instead times the migration of a history of the previous schema).
// The Insert calls also give their file I/O per call. bench/store_instructions.sh counts the
// instructions per call of the Insert calls, which load on the machine does not move.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/context.h"
#include "base/logger.h"
#include "database/database.h"
#include "database/fts_partitions.h"
#include "database/migrations.h"
#include "domain/clip.h"
#include "hash/hash.h"
#include "history/repository.h"
#include "images/storage.h"
#include "proc_io.h"

namespace vx = vellumix;
using vellumix::bench::IOPerCall;

namespace {

constexpr std::int64_t kBaseTime = 1767225600;  // 2026-01-01T00:00:00Z

std::int64_t historySize() {
  if (const char* n = std::getenv("VX_BENCH_CLIPS")) return std::max(1000LL, std::atoll(n));
  return 100000;
}

// ---- corpus ----

class Corpus {
 public:
  Corpus() : rng_(42) {
    // Syllable-built words give a vocabulary of a few thousand distinct tokens.
    const char* syl[] = {"ka",  "lo",  "mi",  "ne",  "ru",  "sa",  "ti",  "vo",  "pe",  "da",
                         "gri", "stu", "bel", "ton", "mar", "quo", "zen", "fir", "lap", "dex"};
    std::uniform_int_distribution<int> pick(0, 19), len(1, 4);
    while (words_.size() < 4000) {
      std::string w;
      for (int i = len(rng_); i > 0; --i) w += syl[pick(rng_)];
      words_.push_back(w);
    }
  }

  // A text of about `chars` characters of words.
  std::string Text(std::size_t chars) {
    std::string out;
    // Zipf-like: index = floor(n ^ u) for uniform u, so low indexes are far more common.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    while (out.size() < chars) {
      auto idx =
          static_cast<std::size_t>(std::pow(static_cast<double>(words_.size()), u(rng_))) - 1;
      if (!out.empty()) out += ' ';
      out += words_[std::min(idx, words_.size() - 1)];
    }
    out.resize(chars);
    return out;
  }

  // A length between 20 and 2,000, log-uniform.
  std::size_t Length() {
    std::uniform_real_distribution<double> u(std::log(20.0), std::log(2000.0));
    return static_cast<std::size_t>(std::exp(u(rng_)));
  }

  std::mt19937_64& Rng() { return rng_; }
  void Reseed(std::uint64_t seed) { rng_.seed(seed); }

  // The word of the given frequency rank (0 is the most common).
  const std::string& Word(std::size_t rank) const { return words_[rank]; }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> words_;
};

// ---- the shared fixture: one history for every benchmark ----

struct Store {
  std::string dir;
  std::shared_ptr<vx::base::Logger> log;
  std::unique_ptr<vx::database::Database> db;
  std::unique_ptr<vx::history::Repository> repo;
  sqlite3* raw = nullptr;  // the floor: a second, bare connection to the same file
  Corpus corpus;
  std::int64_t nextTime = kBaseTime;
  std::int64_t count = 0;
  std::string searchCommon;
  std::string searchRare;
  bool keepDir = false;
  vx::base::Context ctx = vx::base::Context::Background();
  vx::base::CancelFunc cancel;

  Store() {
    if (const char* keep = std::getenv("VX_BENCH_DIR")) {
      dir = keep;
      keepDir = true;
      std::filesystem::create_directories(dir);
    } else {
      char tmpl[] = "/tmp/vellumix-bench-XXXXXX";
      dir = ::mkdtemp(tmpl);
    }
    log = std::make_shared<vx::base::Logger>(vx::base::Level::Warn);
    auto opened = vx::database::Database::Open(dir + "/vellumix.db", log);
    if (!opened) {
      std::fprintf(stderr, "open: %s\n", opened.error().Message().c_str());
      std::abort();
    }
    db = std::move(*opened);
    repo = std::make_unique<vx::history::Repository>(*db, log);
    // Callers always pass a deadline; the wrapper pays for looking at it. A whole run on a
    // history of a million clips on a busy machine takes more than an hour.
    std::tie(ctx, cancel) =
        vx::base::Context::WithTimeout(vx::base::Context::Background(), std::chrono::hours(24));
    // A kept directory already holding the history is used as it is.
    count = repo->Count(ctx).value();
    resume();
    if (count < historySize()) populate(historySize() - count);

    sqlite3_open_v2((dir + "/vellumix.db").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    matchSettings();
  }

  // A kept history goes on where it stopped: later times, and texts from another point of the
  // random sequence, as the ones it starts with are stored already.
  void resume() {
    if (count == 0) return;
    (void)db->QueryRow(
        ctx, "SELECT CAST(strftime('%s', max(created_at)) AS INTEGER), max(id) FROM clips", {},
        [&](const vx::database::Row& r) {
          nextTime = std::max(nextTime, r.Int64(0) + 1);
          corpus.Reseed(static_cast<std::uint64_t>(r.Int64(1)));
          return vx::base::Ok();
        });
  }

  // The floor's connection runs with the program's own settings, read back from its connection:
  // the page cache's size decides how many pages a write reads again from the file, and
  // secure_delete zeroes the space that rewritten rows and merged index segments leave.
  void matchSettings() {
    // Set on the program's connection when it opens; no PRAGMA reads it back.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    static constexpr const char* kNames[] = {"automatic_index",    "busy_timeout", "cache_size",
                                             "cache_spill",        "foreign_keys", "journal_mode",
                                             "journal_size_limit", "mmap_size",    "secure_delete",
                                             "synchronous",        "temp_store"};
    for (const char* name : kNames) {
      const std::string get = fmt::format("PRAGMA {}", name);
      std::string want;
      (void)db->QueryRow(ctx, get, {}, [&](const vx::database::Row& r) {
        want = r.Text(0);
        return vx::base::Ok();
      });
      sqlite3_exec(raw, fmt::format("PRAGMA {} = {}", name, want).c_str(), nullptr, nullptr,
                   nullptr);
      std::string got;
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(raw, get.c_str(), -1, &stmt, nullptr);
      if (sqlite3_step(stmt) == SQLITE_ROW)
        got = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      sqlite3_finalize(stmt);
      if (got != want) {
        std::fprintf(stderr, "floor: PRAGMA %s is %s, the program's %s\n", name, got.c_str(),
                     want.c_str());
        std::abort();
      }
    }
  }

  ~Store() {
    sqlite3_close(raw);
    (void)db->Close();
    if (!keepDir) std::filesystem::remove_all(dir);
  }

  // Two-word phrases as a user types them, the last word cut short: one of common words (many
  // thousands of matches, all of which must be ranked) and one from the middle of a clip of the
  // older half. Picked on first use, so that runs of other calls skip reading the history.
  void pickSearchPhrases() {
    if (!searchCommon.empty()) return;
    const std::string& second = corpus.Word(1);
    searchCommon = corpus.Word(0) + " " + second.substr(0, second.size() - 1);
    constexpr const char* sql =
        "SELECT content FROM clips ORDER BY is_favorite DESC, created_at DESC, seq DESC, id DESC "
        "LIMIT 1000 OFFSET ?";
    (void)db->Query(ctx, sql, {count / 2}, [&](const vx::database::Row& r) {
      if (!searchRare.empty()) return vx::base::Ok();
      const std::string t = r.Text(0);
      auto sp = t.find(' ', t.size() / 2);
      auto sp2 = sp == std::string::npos ? sp : t.find(' ', sp + 1);
      auto sp3 = sp2 == std::string::npos ? sp2 : t.find(' ', sp2 + 1);
      if (sp3 == std::string::npos || sp3 - sp2 < 4) return vx::base::Ok();
      searchRare = t.substr(sp + 1, sp2 - sp - 1) + " " + t.substr(sp2 + 1, sp3 - sp2 - 2);
      return vx::base::Ok();
    });
  }

  // How many clips a search text matches in all (the searches return at most 200).
  std::int64_t matches(const std::string& phrase) {
    auto all = repo->Search(ctx, phrase, -1);
    return all ? static_cast<std::int64_t>(all->size()) : -1;
  }

  vx::domain::Clip NewClip() {
    vx::domain::Clip c;
    c.Type = vx::domain::ClipType::Text();
    c.Content = corpus.Text(corpus.Length());
    c.Hash = vx::hash::String(c.Content);
    c.CreatedAt = vx::domain::Time::FromUnix(nextTime++);
    return c;
  }

  void populate(std::int64_t n) {
    std::bernoulli_distribution pinned(0.01);
    auto st = db->Transaction(ctx, [&](vx::database::Conn& conn) -> vx::base::Status {
      // Short texts of common words repeat now and then; a repeat is one clip, as in use.
      for (std::int64_t i = 0; i < n;) {
        vx::domain::Clip c = NewClip();
        const std::string created = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", c.CreatedAt.Seconds());
        auto r =
            VX_TRY(conn.Exec("INSERT INTO clips (type, content, image_path, hash, is_favorite, "
                             "created_at) VALUES (?, ?, '', ?, ?, ?) ON CONFLICT(hash) DO NOTHING",
                             {"text", c.Content, c.Hash, pinned(corpus.Rng()) ? 1 : 0, created}));
        i += r.rowsAffected;
        // The full-text index in partitions, as the program's own inserts leave it.
        VX_TRY(vx::database::OpenPartitionWhenFull(conn, vx::database::kPartitionPositions));
      }
      return vx::base::Ok();
    });
    if (!st) {
      std::fprintf(stderr, "populate: %s\n", st.error().Message().c_str());
      std::abort();
    }
    count += n;
    db->Exec(ctx, "PRAGMA wal_checkpoint(TRUNCATE)").value();
    db->Exec(ctx, "ANALYZE").value();
  }
};

Store& store() {
  static Store* s = new Store();
  return *s;
}

// ---- the floor's helpers ----

sqlite3_stmt* prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(store().raw, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(store().raw));
    std::abort();
  }
  return stmt;
}

std::string text(sqlite3_stmt* stmt, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)))
                      : std::string();
}

// A row copied out as any caller must: the bare minimum a list of clips needs.
struct RawClip {
  std::int64_t id;
  std::string type, content, imagePath, hash, createdAt;
  bool favorite;
};

RawClip readRow(sqlite3_stmt* stmt) {
  return RawClip{sqlite3_column_int64(stmt, 0),
                 text(stmt, 1),
                 text(stmt, 2),
                 text(stmt, 3),
                 text(stmt, 4),
                 text(stmt, 6),
                 sqlite3_column_int64(stmt, 5) == 1};
}

std::vector<RawClip> readRows(sqlite3_stmt* stmt) {
  std::vector<RawClip> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) out.push_back(readRow(stmt));
  sqlite3_reset(stmt);
  return out;
}

std::int64_t rawCount(sqlite3_stmt* stmt) {
  sqlite3_step(stmt);
  std::int64_t n = sqlite3_column_int64(stmt, 0);
  sqlite3_reset(stmt);
  return n;
}

// ---- benchmarks: each repository call, then its floor ----

constexpr int kInsertIterations = 500;

// Fresh clips made before the timing starts: none of them stored already (short texts of common
// words repeat now and then), none twice.
std::vector<vx::domain::Clip> newClips() {
  Store& s = store();
  std::vector<vx::domain::Clip> clips;
  std::set<std::string> hashes;
  while (clips.size() < kInsertIterations) {
    vx::domain::Clip c = s.NewClip();
    bool stored = false;
    (void)s.db->Query(s.ctx, "SELECT 1 FROM clips WHERE hash = ?", {c.Hash},
                      [&](const vx::database::Row&) {
                        stored = true;
                        return vx::base::Ok();
                      });
    if (!stored && hashes.insert(c.Hash).second) clips.push_back(std::move(c));
  }
  return clips;
}

// Stores each of `clips` through the repository.
void runRepositoryInserts(benchmark::State& state, const std::vector<vx::domain::Clip>& clips) {
  Store& s = store();
  std::size_t i = 0;
  IOPerCall io(state);
  for (auto _ : state) benchmark::DoNotOptimize(s.repo->Insert(s.ctx, clips[i++]).value());
}

void BM_Insert_Repository(benchmark::State& state) {
  runRepositoryInserts(state, newClips());
  store().count += static_cast<std::int64_t>(state.iterations());
}

// The store's insert: the row takes the next place within its second.
constexpr const char* kInsertSQL =
    "INSERT INTO clips (type, content, image_path, hash, is_favorite, created_at, seq) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1 + coalesce((SELECT o.seq FROM clips AS o WHERE "
    "o.is_favorite = ?5 AND o.created_at = ?6 ORDER BY o.seq DESC LIMIT 1), 0)) "
    "ON CONFLICT(hash) DO NOTHING";

// The row copied again takes the newer of its time and the newest stored one, and the next
// place within that second.
constexpr const char* kRecopySQL =
    "UPDATE clips SET created_at = n.at, seq = 1 + coalesce((SELECT o.seq FROM clips AS o WHERE "
    "o.is_favorite = clips.is_favorite AND o.created_at = n.at ORDER BY o.seq DESC LIMIT 1), 0) "
    "FROM (SELECT max(?1, coalesce((SELECT max(created_at) FROM clips), ?1)) AS at) AS n "
    "WHERE clips.hash = ?2 RETURNING clips.id";

// The floor of one Insert: the insert, and when the hash is stored already, the re-copy; the
// clip's id, or 0 on an error. A function of its own, never inlined, so that an instruction count
// can take it whole (bench/store_instructions.sh).
[[gnu::noinline]] std::int64_t floorInsert(sqlite3_stmt* insert, sqlite3_stmt* recopy,
                                           const vx::domain::Clip& c, const std::string& created) {
  sqlite3* raw = sqlite3_db_handle(insert);
  sqlite3_bind_text(insert, 1, "text", 4, SQLITE_STATIC);
  sqlite3_bind_text(insert, 2, c.Content.data(), static_cast<int>(c.Content.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert, 3, "", 0, SQLITE_STATIC);
  sqlite3_bind_text(insert, 4, c.Hash.data(), static_cast<int>(c.Hash.size()), SQLITE_STATIC);
  sqlite3_bind_int64(insert, 5, 0);
  sqlite3_bind_text(insert, 6, created.data(), static_cast<int>(created.size()), SQLITE_STATIC);
  const bool done = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_reset(insert);
  if (!done) return 0;
  if (sqlite3_changes(raw) == 1) return sqlite3_last_insert_rowid(raw);
  sqlite3_bind_text(recopy, 1, created.data(), static_cast<int>(created.size()), SQLITE_STATIC);
  sqlite3_bind_text(recopy, 2, c.Hash.data(), static_cast<int>(c.Hash.size()), SQLITE_STATIC);
  const std::int64_t id = sqlite3_step(recopy) == SQLITE_ROW ? sqlite3_column_int64(recopy, 0) : 0;
  sqlite3_reset(recopy);
  return id;
}

// Runs floorInsert on each of `clips`, their times formatted before the timing starts.
void runFloorInserts(benchmark::State& state, const std::vector<vx::domain::Clip>& clips) {
  sqlite3_stmt* insert = prepare(kInsertSQL);
  sqlite3_stmt* recopy = prepare(kRecopySQL);
  std::vector<std::string> times;
  for (const auto& c : clips)
    times.push_back(fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", c.CreatedAt.Seconds()));
  std::size_t i = 0;
  {
    IOPerCall io(state);
    for (auto _ : state) {
      const std::int64_t id = floorInsert(insert, recopy, clips[i], times[i]);
      ++i;
      if (id == 0) {
        state.SkipWithError(sqlite3_errmsg(store().raw));
        break;
      }
      benchmark::DoNotOptimize(id);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(recopy);
}

void BM_Insert_Floor(benchmark::State& state) {
  runFloorInserts(state, newClips());
  store().count += static_cast<std::int64_t>(state.iterations());
}

// Stored clips from the newer half of the history (ids drawn at random, each row read on its
// own), copied again with a later time each, made before the timing starts.
std::vector<vx::domain::Clip> storedClips() {
  Store& s = store();
  std::int64_t maxID = 0;
  (void)s.db->QueryRow(s.ctx, "SELECT max(id) FROM clips", {}, [&](const vx::database::Row& r) {
    maxID = r.Int64(0);
    return vx::base::Ok();
  });
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::int64_t> pick(maxID / 2, maxID);
  std::set<std::int64_t> taken;
  std::vector<vx::domain::Clip> clips;
  for (int tries = 0; clips.size() < kInsertIterations && tries < 100 * kInsertIterations;
       ++tries) {
    const std::int64_t id = pick(rng);
    if (!taken.insert(id).second) continue;
    (void)s.db->QueryRow(s.ctx, "SELECT content, hash FROM clips WHERE id = ? AND type = 'text'",
                         {id}, [&](const vx::database::Row& r) {
                           vx::domain::Clip c;
                           c.Type = vx::domain::ClipType::Text();
                           c.Content = r.Text(0);
                           c.Hash = r.Text(1);
                           c.CreatedAt = vx::domain::Time::FromUnix(s.nextTime++);
                           clips.push_back(std::move(c));
                           return vx::base::Ok();
                         });
  }
  if (clips.size() < kInsertIterations) {
    std::fprintf(stderr, "found %zu stored texts, want %d\n", clips.size(), kInsertIterations);
    std::abort();
  }
  return clips;
}

void BM_InsertExisting_Repository(benchmark::State& state) {
  runRepositoryInserts(state, storedClips());
}

void BM_InsertExisting_Floor(benchmark::State& state) { runFloorInserts(state, storedClips()); }

// ---- big texts: one clip of 1, 10 or 40 MB of base64 lines, as a dump or a blob is ----

const std::string& bigText(std::size_t mb) {
  static std::map<std::size_t, std::string> texts;
  auto [it, fresh] = texts.try_emplace(mb);
  if (fresh) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937_64 rng(mb);
    std::string& t = it->second;
    t.reserve(mb * 1000000 + 80);
    while (t.size() < mb * 1000000) {
      for (int i = 0; i < 76; ++i) t += digits[rng() % 64];
      t += '\n';
    }
  }
  return it->second;
}

// Each iteration stores a new big text (the last line differs) and then removes it, untimed.
void BM_InsertBig_Repository(benchmark::State& state) {
  Store& s = store();
  std::string text = bigText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    text.replace(text.size() - 20, 19, fmt::format("{:019}", s.nextTime));
    vx::domain::Clip c;
    c.Type = vx::domain::ClipType::Text();
    c.Content = text;
    c.Hash = vx::hash::String(c.Content);
    c.CreatedAt = vx::domain::Time::FromUnix(s.nextTime++);
    state.ResumeTiming();
    const std::int64_t id = s.repo->Insert(s.ctx, c).value();
    state.PauseTiming();
    (void)s.repo->Delete(s.ctx, id);
    (void)s.db->Exec(s.ctx, "PRAGMA wal_checkpoint(TRUNCATE)");
    state.ResumeTiming();
  }
}

void BM_InsertBig_Floor(benchmark::State& state) {
  Store& s = store();
  std::string text = bigText(static_cast<std::size_t>(state.range(0)));
  sqlite3_stmt* stmt = prepare(kInsertSQL);
  sqlite3_stmt* del = prepare("DELETE FROM clips WHERE id = ?");
  for (auto _ : state) {
    state.PauseTiming();
    text.replace(text.size() - 20, 19, fmt::format("{:019}", s.nextTime));
    const std::string hash = vx::hash::String(text);
    const std::string created =
        fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", vx::domain::Time::FromUnix(s.nextTime++).Seconds());
    state.ResumeTiming();
    sqlite3_bind_text(stmt, 1, "text", 4, SQLITE_STATIC);
    sqlite3_bind_text64(stmt, 2, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text(stmt, 3, "", 0, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 4, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 5, 0);
    sqlite3_bind_text(stmt, 6, created.data(), static_cast<int>(created.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(s.raw));
    sqlite3_reset(stmt);
    // The same work as the store: the log emptied after a big write.
    sqlite3_exec(s.raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_bind_int64(del, 1, sqlite3_last_insert_rowid(s.raw));
    sqlite3_step(del);
    sqlite3_reset(del);
    sqlite3_exec(s.raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
}

void BM_Recent200_Repository(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) benchmark::DoNotOptimize(s.repo->Recent(s.ctx, 200).value());
}

void BM_Recent200_Floor(benchmark::State& state) {
  sqlite3_stmt* stmt = prepare(
      "SELECT id, type, content, image_path, hash, is_favorite, created_at FROM clips "
      "ORDER BY is_favorite DESC, created_at DESC, seq DESC, id DESC LIMIT ?");
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, 200);
    benchmark::DoNotOptimize(readRows(stmt));
  }
  sqlite3_finalize(stmt);
}

// The popup's load (the newest 200 clips, each text cut to 64 KiB) while a 40 MB text is among
// them: the store reads only the beginning of each text; _Substr is the statement it used
// before, which cuts the text in SQL and so loads every value whole.
constexpr std::int64_t kHeadBytes = 64 * 1024;

// Adds the 40 MB text as the newest clip for one benchmark run and removes it afterwards.
class BigNewest {
 public:
  BigNewest() {
    Store& s = store();
    vx::domain::Clip c;
    c.Type = vx::domain::ClipType::Text();
    c.Content = bigText(40);
    c.Hash = vx::hash::String(c.Content);
    c.CreatedAt = vx::domain::Time::FromUnix(s.nextTime++);
    id_ = s.repo->Insert(s.ctx, c).value();
  }
  ~BigNewest() { (void)store().repo->Delete(store().ctx, id_); }

 private:
  std::int64_t id_ = 0;
};

void BM_HeadsWithBigClip_Repository(benchmark::State& state) {
  Store& s = store();
  BigNewest big;
  for (auto _ : state)
    benchmark::DoNotOptimize(s.repo->RecentHeads(s.ctx, 200, kHeadBytes).value());
}

void BM_HeadsWithBigClip_Substr(benchmark::State& state) {
  BigNewest big;
  sqlite3_stmt* stmt = prepare(
      "SELECT id, type, substr(CAST(content AS BLOB), 1, ?), image_path, hash, is_favorite, "
      "created_at FROM clips ORDER BY is_favorite DESC, created_at DESC, seq DESC, id DESC "
      "LIMIT ?");
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, kHeadBytes + 1);
    sqlite3_bind_int64(stmt, 2, 200);
    benchmark::DoNotOptimize(readRows(stmt));
  }
  sqlite3_finalize(stmt);
}

void searchRepository(benchmark::State& state, const std::string& phrase) {
  Store& s = store();
  for (auto _ : state) benchmark::DoNotOptimize(s.repo->Search(s.ctx, phrase, 200).value());
  state.SetLabel(fmt::format("\"{}\" matches {}", phrase, s.matches(phrase)));
}

void searchFloor(benchmark::State& state, const std::string& phrase) {
  // The newest partition of the full-text index alone, newest first: what a search of a common
  // word reads.
  std::string part;
  (void)store().db->QueryRow(store().ctx, "SELECT max(part) FROM clips_fts_parts", {},
                             [&](const vx::database::Row& r) {
                               part = vx::database::PartitionTable(r.Int64(0));
                               return vx::base::Ok();
                             });
  sqlite3_stmt* stmt = prepare(
      fmt::format("SELECT c.id, c.type, c.content, c.image_path, c.hash, c.is_favorite, "
                  "c.created_at FROM {0} JOIN clips c ON c.pos = {0}.rowid WHERE {0} MATCH ? "
                  "ORDER BY {0}.rowid DESC LIMIT ?",
                  part)
          .c_str());
  const std::string expr = vx::history::buildFTSQuery(phrase);
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, expr.data(), static_cast<int>(expr.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, 200);
    benchmark::DoNotOptimize(readRows(stmt));
  }
  sqlite3_finalize(stmt);
}

const std::string& commonPhrase() {
  store().pickSearchPhrases();
  return store().searchCommon;
}

const std::string& rarePhrase() {
  store().pickSearchPhrases();
  return store().searchRare;
}

void BM_SearchCommon_Repository(benchmark::State& state) {
  searchRepository(state, commonPhrase());
}
void BM_SearchCommon_Floor(benchmark::State& state) { searchFloor(state, commonPhrase()); }
void BM_SearchRare_Repository(benchmark::State& state) { searchRepository(state, rarePhrase()); }
void BM_SearchRare_Floor(benchmark::State& state) { searchFloor(state, rarePhrase()); }

void BM_Count_Repository(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) benchmark::DoNotOptimize(s.repo->Count(s.ctx).value());
}

void BM_Count_Floor(benchmark::State& state) {
  sqlite3_stmt* stmt = prepare("SELECT n FROM clips_count WHERE id = 1");
  for (auto _ : state) benchmark::DoNotOptimize(rawCount(stmt));
  sqlite3_finalize(stmt);
}

// The history's size as the database counts it.
std::int64_t actualCount() {
  Store& s = store();
  return s.repo->Count(s.ctx).value();
}

void BM_EnforceMaxHistory_Repository(benchmark::State& state) {
  Store& s = store();
  s.count = actualCount();
  std::string why;
  for (auto _ : state) {
    // One clip over the maximum: the oldest unpinned one goes.
    auto deleted = s.repo->EnforceMaxHistory(s.ctx, s.count - 1);
    if (!deleted || *deleted != 1) {
      why = deleted ? "not one clip pruned" : deleted.error().Message();
      state.SkipWithError(why.c_str());
      break;
    }
    --s.count;
  }
}

void BM_EnforceMaxHistory_Floor(benchmark::State& state) {
  Store& s = store();
  s.count = actualCount();
  sqlite3_stmt* count = prepare("SELECT n FROM clips_count WHERE id = 1");
  sqlite3_stmt* del = prepare(
      "DELETE FROM clips WHERE id IN ( SELECT id FROM clips WHERE is_favorite = 0 "
      "ORDER BY created_at ASC, seq ASC, id ASC LIMIT ? )");
  for (auto _ : state) {
    const std::int64_t n = rawCount(count);
    sqlite3_bind_int64(del, 1, n - (s.count - 1));
    const bool ok = sqlite3_step(del) == SQLITE_DONE && sqlite3_changes(s.raw) == 1;
    sqlite3_reset(del);
    if (!ok) {
      state.SkipWithError("not one clip pruned");
      break;
    }
    --s.count;
  }
  sqlite3_finalize(count);
  sqlite3_finalize(del);
}

// Ids from the newer half of the history, which pruning does not reach.
class RandomID {
 public:
  RandomID() {
    Store& s = store();
    (void)s.db->Query(s.ctx, "SELECT id FROM clips ORDER BY id DESC LIMIT ?", {s.count / 2},
                      [&](const vx::database::Row& r) {
                        ids_.push_back(r.Int64(0));
                        return vx::base::Ok();
                      });
    pick_ = std::uniform_int_distribution<std::size_t>(0, ids_.size() - 1);
  }
  std::int64_t operator()() { return ids_[pick_(rng_)]; }

 private:
  std::vector<std::int64_t> ids_;
  std::mt19937_64 rng_{7};
  std::uniform_int_distribution<std::size_t> pick_;
};

void BM_GetByID_Repository(benchmark::State& state) {
  Store& s = store();
  s.count = actualCount();
  RandomID randomID;
  for (auto _ : state) benchmark::DoNotOptimize(s.repo->GetByID(s.ctx, randomID()).value());
}

void BM_GetByID_Floor(benchmark::State& state) {
  sqlite3_stmt* stmt = prepare(
      "SELECT id, type, content, image_path, hash, is_favorite, created_at FROM clips WHERE id = "
      "?");
  store().count = actualCount();
  RandomID randomID;
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, randomID());
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("no row");
    benchmark::DoNotOptimize(readRow(stmt));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

// ---- images ----

// A 3840 × 2160 desktop: window frames, flat panels, lines of "text", a photo-like gradient.
const std::string& screenshotPNG() {
  static const std::string* bytes = [] {
    QImage img(3840, 2160, QImage::Format_RGB32);
    img.fill(QColor(38, 42, 50));
    QPainter p(&img);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> coord(0, 3400), size(200, 1400), shade(0, 255);
    for (int w = 0; w < 7; ++w) {
      QRect r(coord(rng), coord(rng) % 1800, size(rng), size(rng) % 900 + 200);
      p.fillRect(r, QColor(236, 238, 241));
      p.fillRect(QRect(r.x(), r.y(), r.width(), 34), QColor(60, 64, 72));
      for (int y = r.y() + 50; y < r.bottom() - 20; y += 22) {
        for (int x = r.x() + 14; x < r.right() - 40;) {
          int word = 12 + shade(rng) % 70;
          p.fillRect(QRect(x, y, word, 11), QColor(40, 40, 40, 200));
          x += word + 8;
        }
      }
    }
    p.end();
    // A photo in a viewer: smooth colour with sensor noise, which is what makes real screenshots
    // megabytes rather than kilobytes of PNG.
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 1300; y < 2020; ++y) {
      QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 2400; x < 3680; ++x) {
        const int r = 120 + (x - 2400) / 12 + noise(rng);
        const int g = 90 + (y - 1300) / 8 + noise(rng);
        const int b = 60 + ((x + y) % 200) / 4 + noise(rng);
        line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
      }
    }
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "png").write(img);
    return new std::string(data.toStdString());
  }();
  return *bytes;
}

void BM_ImageSave_Storage(benchmark::State& state) {
  Store& s = store();
  auto storage = vx::images::Storage::newStorage(s.dir + "/images", s.log).value();
  const std::string& png = screenshotPNG();
  std::int64_t id = 1;
  for (auto _ : state) benchmark::DoNotOptimize(storage->Save(id++, png).value());
  state.SetLabel(fmt::format("{} KiB of PNG in", png.size() / 1024));
}

void BM_ImageSave_Floor(benchmark::State& state) {
  const std::string& png = screenshotPNG();
  for (auto _ : state) {
    QImage img = QImage::fromData(
        QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size())), "PNG");
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "png").write(img);
    benchmark::DoNotOptimize(out.size());
  }
}

// Every call and its floor, registered alike: repeated (VX_BENCH_REPS, default 12, so that a
// run under callgrind can take one) and reported as aggregates only.
struct Registration {
  const char* name;
  void (*fn)(benchmark::State&);
  benchmark::TimeUnit unit;
  benchmark::IterationCount iterations = 0;  // 0: as many as the library wants
  int reps = 12;
  std::vector<std::int64_t> args = {};
};

#define VX_BENCH(fn) #fn, fn

void registerAll() {
  using benchmark::kMicrosecond;
  using benchmark::kMillisecond;
  const std::vector<std::int64_t> bigMB = {1, 10, 40};
  const Registration table[] = {
      {VX_BENCH(BM_Insert_Repository), kMicrosecond, kInsertIterations},
      {VX_BENCH(BM_Insert_Floor), kMicrosecond, kInsertIterations},
      {VX_BENCH(BM_InsertExisting_Repository), kMicrosecond, kInsertIterations},
      {VX_BENCH(BM_InsertExisting_Floor), kMicrosecond, kInsertIterations},
      {VX_BENCH(BM_InsertBig_Repository), kMillisecond, 1, 5, bigMB},
      {VX_BENCH(BM_InsertBig_Floor), kMillisecond, 1, 5, bigMB},
      {VX_BENCH(BM_Recent200_Repository), kMicrosecond},
      {VX_BENCH(BM_Recent200_Floor), kMicrosecond},
      {VX_BENCH(BM_HeadsWithBigClip_Repository), kMicrosecond},
      {VX_BENCH(BM_HeadsWithBigClip_Substr), kMicrosecond},
      {VX_BENCH(BM_SearchCommon_Repository), kMillisecond},
      {VX_BENCH(BM_SearchCommon_Floor), kMillisecond},
      {VX_BENCH(BM_SearchRare_Repository), kMillisecond},
      {VX_BENCH(BM_SearchRare_Floor), kMillisecond},
      {VX_BENCH(BM_Count_Repository), kMicrosecond},
      {VX_BENCH(BM_Count_Floor), kMicrosecond},
      {VX_BENCH(BM_EnforceMaxHistory_Repository), kMicrosecond, 300},
      {VX_BENCH(BM_EnforceMaxHistory_Floor), kMicrosecond, 300},
      {VX_BENCH(BM_GetByID_Repository), kMicrosecond},
      {VX_BENCH(BM_GetByID_Floor), kMicrosecond},
      {VX_BENCH(BM_ImageSave_Storage), kMillisecond, 2},
      {VX_BENCH(BM_ImageSave_Floor), kMillisecond, 2},
  };
  const char* repsEnv = std::getenv("VX_BENCH_REPS");
  const int repsOverride = repsEnv != nullptr ? std::max(1, std::atoi(repsEnv)) : 0;
  for (const Registration& r : table) {
    auto* b = benchmark::RegisterBenchmark(r.name, r.fn)
                  ->Unit(r.unit)
                  ->Repetitions(repsOverride > 0 ? repsOverride : r.reps)
                  ->ReportAggregatesOnly(true);
    if (r.iterations > 0) b->Iterations(r.iterations);
    for (std::int64_t arg : r.args) b->Arg(arg);
  }
}

#undef VX_BENCH

// Prints the usual console report, then each call's median beside its floor's median.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      const double scale = 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      const std::string args = r.run_name.args.empty() ? "" : "/" + r.run_name.args;
      medians_[r.run_name.function_name + args] = {r.GetAdjustedRealTime() * scale,
                                                   r.GetAdjustedCPUTime() * scale};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    // CPU time is the steadier figure on a shared machine; wall time is shown beside it.
    std::printf("\n%-20s %12s %12s %7s   %12s %12s %7s\n", "median per call", "cpu", "cpu floor",
                "ratio", "wall", "wall floor", "ratio");
    for (const auto& [name, t] : medians_) {
      std::string_view side = "_Repository";
      auto cut = name.find(side);
      if (cut == std::string::npos) cut = name.find(side = "_Storage");
      if (cut == std::string::npos) continue;
      std::string floorName = name;
      floorName.replace(cut, side.size(), "_Floor");
      auto floor = medians_.find(floorName);
      if (floor == medians_.end()) continue;
      const Times& f = floor->second;
      const std::string shown = name.substr(3, cut - 3) + name.substr(cut + side.size());
      std::printf("%-20s %12s %12s %6.2fx   %12s %12s %6.2fx\n", shown.c_str(),
                  human(t.cpu).c_str(), human(f.cpu).c_str(), t.cpu / f.cpu, human(t.wall).c_str(),
                  human(f.wall).c_str(), t.wall / f.wall);
    }
  }

 private:
  static std::string human(double ns) {
    if (ns >= 1e6) return fmt::format("{:.2f} ms", ns / 1e6);
    return fmt::format("{:.1f} us", ns / 1e3);
  }
  struct Times {
    double wall;
    double cpu;
  };
  std::map<std::string, Times> medians_;
};

}  // namespace

// The cost of bringing a history made by the previous schema (version 4) up to date: the file's
// size before and after, and how long Open takes to apply migration 5.
int measureMigration() {
  const std::int64_t n = historySize();
  char tmpl[] = "/tmp/vellumix-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/vellumix.db";
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  sqlite3_exec(raw, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(raw, std::string(vx::database::kSchemaMigrationsSQL).c_str(), nullptr, nullptr,
               nullptr);
  for (const auto& m : vx::database::Migrations()) {
    if (m.version > 4) continue;
    sqlite3_exec(raw, std::string(m.sql).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(
        raw, fmt::format("INSERT INTO schema_migrations VALUES ({}, 'x', '')", m.version).c_str(),
        nullptr, nullptr, nullptr);
  }
  std::fprintf(stderr, "building a version 4 history of %lld clips...\n",
               static_cast<long long>(n));
  Corpus corpus;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(raw,
                     "INSERT INTO clips (type, content, hash, is_favorite, created_at) "
                     "VALUES ('text', ?, ?, ?, ?) ON CONFLICT(hash) DO NOTHING",
                     -1, &stmt, nullptr);
  std::bernoulli_distribution pinned(0.01);
  sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  std::int64_t t = kBaseTime;
  for (std::int64_t i = 0; i < n;) {
    const std::string content = corpus.Text(corpus.Length());
    const std::string hash = vx::hash::String(content);
    const std::string created =
        fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", vx::domain::Time::FromUnix(t++).Seconds());
    sqlite3_bind_text(stmt, 1, content.data(), static_cast<int>(content.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    sqlite3_bind_int(stmt, 3, pinned(corpus.Rng()) ? 1 : 0);
    sqlite3_bind_text(stmt, 4, created.data(), static_cast<int>(created.size()), SQLITE_STATIC);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
    i += sqlite3_changes(raw);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(raw, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  const auto before = std::filesystem::file_size(path);

  auto log = std::make_shared<vx::base::Logger>(vx::base::Level::Info);
  const auto t0 = std::chrono::steady_clock::now();
  auto db = vx::database::Database::Open(path, log);
  const auto t1 = std::chrono::steady_clock::now();
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().Message().c_str());
    return 1;
  }
  (void)(*db)->Exec(vx::base::Context::Background(), "PRAGMA wal_checkpoint(TRUNCATE)");
  (void)(*db)->Close();
  const auto after = std::filesystem::file_size(path);
  std::printf(
      "migration to the current schema of %lld clips: %.2f s; file %.1f MiB before, "
      "%.1f MiB after (%+.1f%%)\n",
      static_cast<long long>(n), std::chrono::duration<double>(t1 - t0).count(), before / 1048576.0,
      after / 1048576.0, 100.0 * (double(after) / before - 1.0));
  std::filesystem::remove_all(dir);
  return 0;
}

int main(int argc, char** argv) {
  if (std::getenv("VX_BENCH_MIGRATION") != nullptr) return measureMigration();
  // Repetitions of all benchmarks run in random order, so that a call and its floor meet the
  // same load on a shared machine. A flag given on the command line comes later and wins.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerAll();
  std::fprintf(stderr, "building a history of %lld clips...\n",
               static_cast<long long>(historySize()));
  store();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
