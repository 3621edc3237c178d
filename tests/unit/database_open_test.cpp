#include "database/database.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <span>
#include <thread>

#include "base/memory.h"
#include "database/migrations.h"
#include "database/migrator.h"
#include "support/matchers.h"
#include "support/process_stats.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "unit/database_test_support.h"

namespace vellumix::database {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using vellumix::testing::BytesRead;
using vellumix::testing::ErrorIs;
using vellumix::testing::ErrorMessage;
using vellumix::testing::IsOk;
using vellumix::testing::LogCapture;
using vellumix::testing::ModeOf;
using vellumix::testing::RawDB;
using vellumix::testing::TempDir;

int openDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

class DatabaseOpenTest : public ::testing::Test {
 protected:
  TempDir dir_;
  LogCapture logs_;
  std::string path_ = dir_.File("data/vellumix.db");
};

TEST_F(DatabaseOpenTest, FirstStartCreatesFileAndAppliesEveryMigration) {
  auto db = Database::Open(path_, logs_.Logger());
  ASSERT_THAT(db, IsOk());

  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(ModeOf(dir_.File("data")), 0700u);
  EXPECT_THAT(logs_.Matching({"level=INFO", "msg=\"applying migration\""}), SizeIs(9));
  EXPECT_THAT(logs_.Matching({"level=INFO", "msg=\"migration applied\""}), SizeIs(9));
  // An empty history re-indexes at once: no notice of a slow start.
  EXPECT_THAT(logs_.Matching({"migration may take a while"}), IsEmpty());
  EXPECT_THAT(logs_.Matching({"msg=\"migration applied\"", "version=4",
                              "description=\"create index for pinned-first history order\""}),
              SizeIs(1));
  EXPECT_THAT(logs_.Matching({"level=INFO", "msg=\"database ready\"", "path=" + path_}), SizeIs(1));
  EXPECT_THAT(
      logs_.Matching({"level=DEBUG", "msg=\"pragma verified\"", "name=journal_mode", "value=wal"}),
      SizeIs(1));
  ASSERT_THAT((*db)->Close(), IsOk());

  RawDB raw(path_);
  EXPECT_THAT(
      raw.Column("SELECT version || ' ' || description FROM schema_migrations "
                 "ORDER BY version"),
      ElementsAre("1 create clips table", "2 create FTS5 virtual table and sync triggers",
                  "3 create settings table with defaults",
                  "4 create index for pinned-first history order",
                  "5 rebuild full-text index with prefixes", "6 order copies within one second",
                  "7 cover the history listing with the order index", "8 keep the number of clips",
                  "9 partition the full-text index by generation"));
  for (const auto& at : raw.Column("SELECT applied_at FROM schema_migrations")) {
    EXPECT_THAT(at,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
  }
  EXPECT_THAT(raw.Column("SELECT key || '=' || value FROM settings ORDER BY key"),
              ElementsAre("database_path=", "hotkey=ctrl+shift+v", "max_history=5000",
                          "poll_interval_ms=500", "start_on_boot=false", "theme=dark"));
  for (const auto& at : raw.Column("SELECT updated_at FROM settings")) {
    EXPECT_THAT(at,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  }
  EXPECT_THAT(raw.Column("PRAGMA journal_mode"), ElementsAre("wal"));
}

// applied_at is UTC: under a zone nine hours ahead it still reads the UTC time of the start.
TEST_F(DatabaseOpenTest, MigrationTimesAreUTCUnderAnotherTimeZone) {
  vellumix::testing::ScopedEnv env;
  env.Set("TZ", "Asia/Tokyo");
  tzset();
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  auto db = Database::Open(path_, logs_.Logger());
  ASSERT_THAT(db, IsOk());
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_THAT((*db)->Close(), IsOk());
  env.Set("TZ", std::nullopt);
  tzset();

  RawDB raw(path_);
  // SQLite reads the text, "Z" included, as a UTC time.
  const auto stored =
      raw.Column("SELECT CAST(strftime('%s', applied_at) AS INTEGER) FROM schema_migrations");
  ASSERT_FALSE(stored.empty());
  for (const auto& at : stored) {
    EXPECT_GE(std::stoll(at), before) << at;
    EXPECT_LE(std::stoll(at), after) << at;
  }
}

TEST_F(DatabaseOpenTest, SecondStartRunsNoMigrationAgain) {
  ASSERT_THAT(Database::Open(path_, logs_.Logger()), IsOk());
  {
    RawDB raw(path_);
    ASSERT_EQ(raw.Exec("UPDATE settings SET value = 'light' WHERE key = 'theme';"
                       "DELETE FROM settings WHERE key = 'hotkey';"),
              "");
  }
  logs_.Clear();

  auto db = Database::Open(path_, logs_.Logger());
  ASSERT_THAT(db, IsOk());
  EXPECT_THAT(logs_.Matching({"level=DEBUG", "msg=\"migration already applied\""}), SizeIs(9));
  EXPECT_THAT(logs_.Matching({"applying migration"}), IsEmpty());
  (*db)->Close().value();

  RawDB raw(path_);
  EXPECT_THAT(raw.Column("SELECT value FROM settings WHERE key = 'theme'"), ElementsAre("light"));
  EXPECT_THAT(raw.Column("SELECT value FROM settings WHERE key = 'hotkey'"), IsEmpty());
}

// A database file as an older program left it: the migrations up to `version` applied.
void makeDatabaseAtVersion(const std::string& path, int version) {
  RawDB raw(path);
  ASSERT_EQ(raw.Exec(std::string(kSchemaMigrationsSQL)), "");
  for (const auto& m : Migrations()) {
    if (m.version > version) continue;
    ASSERT_EQ(raw.Exec(std::string(m.sql)), "");
    ASSERT_EQ(raw.Exec("INSERT INTO schema_migrations VALUES (" + std::to_string(m.version) +
                       ", 'x', '2020-01-01T00:00:00Z')"),
              "");
  }
}

// "version=N" of every migration after `version`, in order: what opening a database at
// `version` applies.
std::vector<std::string> versionsAfter(int version) {
  std::vector<std::string> out;
  for (const auto& m : Migrations()) {
    if (m.version > version) out.push_back("version=" + std::to_string(m.version));
  }
  return out;
}

// The "version=N" field of every "applying migration" line logged, in order.
std::vector<std::string> versionsApplied(const LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.Matching({"msg=\"applying migration\""})) {
    const auto at = line.find(" version=");
    if (at == std::string::npos) {
      out.push_back("<no version>");
      continue;
    }
    const auto end = line.find_first_of(" \n", at + 1);
    out.push_back(line.substr(at + 1, end == std::string::npos ? end : end - at - 1));
  }
  return out;
}

// The ids a search text finds, in the order the history's search lists them.
std::vector<std::string> searchIDs(RawDB& raw, const std::string& fts) {
  return raw.Column(
      "SELECT c.id FROM clips c JOIN clips_fts ON c.id = clips_fts.rowid WHERE "
      "clips_fts MATCH '" +
      fts +
      "' ORDER BY c.is_favorite DESC, rank, "
      "c.created_at DESC, c.id DESC");
}

// For each full-text expression, the ids of the clips it matches through the single index of the
// versions before the partitions, sorted as texts.
std::vector<std::vector<std::string>> sortedSearches(RawDB& raw, std::span<const char* const> fts) {
  std::vector<std::vector<std::string>> out;
  for (const char* q : fts) {
    out.push_back(searchIDs(raw, q));
    std::sort(out.back().begin(), out.back().end());
  }
  return out;
}

// The ids of the clips that the full-text expression `fts` matches through the partitioned
// index, sorted as texts.
std::vector<std::string> partitionedSearchIDs(RawDB& raw, const std::string& fts) {
  std::vector<std::string> ids;
  for (const std::string& part :
       raw.Column("SELECT part FROM clips_fts_parts ORDER BY first_pos")) {
    const std::string table = "clips_fts_" + part;
    for (std::string& id : raw.Column("SELECT c.id FROM " + table + " JOIN clips c ON c.pos = " +
                                      table + ".rowid WHERE " + table + " MATCH '" + fts + "'")) {
      ids.push_back(std::move(id));
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(DatabaseOpenTest, DatabaseOfThreeMigrationsGainsTheOrderIndex) {
  ASSERT_EQ(::mkdir(dir_.File("data").c_str(), 0755), 0);
  makeDatabaseAtVersion(path_, 3);
  auto db = Database::Open(path_, logs_.Logger());
  ASSERT_THAT(db, IsOk());
  EXPECT_EQ(versionsApplied(logs_), versionsAfter(3));
  (*db)->Close().value();

  RawDB raw(path_);
  EXPECT_THAT(raw.Column("SELECT name FROM sqlite_master WHERE type = 'index' AND "
                         "name = 'idx_clips_order'"),
              SizeIs(1));
  // The history's order, ties latest insert or touch first, and pruning, oldest first, read the
  // index instead of sorting the table; so does the step that finds a second's latest.
  for (const char* query :
       {"SELECT id, content FROM clips ORDER BY is_favorite DESC, created_at DESC, seq DESC, "
        "id DESC LIMIT 5",
        "SELECT id FROM clips WHERE is_favorite = 0 ORDER BY created_at ASC, seq ASC, id ASC "
        "LIMIT 5",
        "SELECT seq FROM clips WHERE is_favorite = 0 AND created_at = '2026-01-01T00:00:00Z' "
        "ORDER BY seq DESC LIMIT 1"}) {
    SCOPED_TRACE(query);
    // The plan's fourth column says what each step does.
    auto plan = raw.Column(std::string("EXPLAIN QUERY PLAN ") + query, 3);
    EXPECT_THAT(plan, ::testing::Contains(HasSubstr("idx_clips_order")));
    EXPECT_THAT(plan, Not(::testing::Contains(HasSubstr("TEMP B-TREE"))));
  }
}

TEST_F(DatabaseOpenTest, DatabaseAtVersionFourKeepsItsSearchResults) {
  ASSERT_EQ(::mkdir(dir_.File("data").c_str(), 0755), 0);
  makeDatabaseAtVersion(path_, 4);
  const char* queries[] = {"\"hello wor\"*",  "\"hel wor\"*", "\"w\"*",     "\"recipe\"*",
                           "\"creme brul\"*", "\"a b\"*",     "\"image\"*", "\"z\"*"};
  std::vector<std::vector<std::string>> before;
  {
    RawDB raw(path_);
    ASSERT_EQ(raw.Exec("INSERT INTO clips (type, content, hash, is_favorite, created_at) VALUES "
                       "('text', 'hello world', 'h1', 0, '2026-01-01T00:00:01Z'), "
                       "('text', 'world hello wide', 'h2', 0, '2026-01-01T00:00:02Z'), "
                       "('text', 'Crème brûlée recipe', 'h3', 1, '2026-01-01T00:00:03Z'), "
                       "('text', 'a b c; a b', 'h4', 0, '2026-01-01T00:00:03Z'), "
                       "('image', '', 'h5', 0, '2026-01-01T00:00:04Z'), "
                       "('text', 'words wander west', 'h6', 0, '2026-01-01T00:00:05Z');"
                       "DELETE FROM clips WHERE hash = 'h6';"
                       "UPDATE clips SET is_favorite = 1 WHERE hash = 'h2';"),
              "");
    before = sortedSearches(raw, queries);
  }
  ASSERT_THAT(before[0], ElementsAre("1")) << "the fixture must find something";

  auto db = Database::Open(path_, logs_.Logger());
  ASSERT_THAT(db, IsOk());
  EXPECT_EQ(versionsApplied(logs_), versionsAfter(4));
  (*db)->Close().value();

  RawDB raw(path_);
  for (std::size_t i = 0; i < std::size(queries); ++i) {
    EXPECT_EQ(partitionedSearchIDs(raw, queries[i]), before[i]) << queries[i];
  }
  EXPECT_THAT(raw.Column("SELECT sql FROM sqlite_master WHERE name = 'clips_fts_1'"),
              ElementsAre(HasSubstr("prefix = '1 2 3'")));
  EXPECT_EQ(raw.Exec("INSERT INTO clips_fts_1(clips_fts_1) VALUES ('integrity-check')"), "");
}

TEST_F(DatabaseOpenTest, DatabaseAtVersionEightMovesToAPartitionedIndexResumably) {
  ASSERT_EQ(::mkdir(dir_.File("data").c_str(), 0755), 0);
  makeDatabaseAtVersion(path_, 8);
  // Enough clips for three partitions; the times run backwards against the ids, so positions
  // must follow the times, and a deleted clip leaves a gap.
  const char* queries[] = {"\"seven\"*", "\"clip 4999\"*", "\"clip 1\"*", "\"nothing\"*"};
  std::vector<std::vector<std::string>> before;
  {
    RawDB raw(path_);
    ASSERT_EQ(raw.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "5000) INSERT INTO clips (type, content, hash, is_favorite, created_at) "
                       "SELECT 'text', 'clip ' || i || CASE WHEN i % 7 = 0 THEN ' seven' ELSE '' "
                       "END, 'h' || i, i % 1000 = 0, strftime('%Y-%m-%dT%H:%M:%SZ', 1767225600 + "
                       "10000 - i, 'unixepoch') FROM n;"
                       "DELETE FROM clips WHERE id = 77;"),
              "");
    before = sortedSearches(raw, queries);
  }
  ASSERT_THAT(before[0], SizeIs(713)) << "the fixture must find something";

  {
    auto db = Database::Open(path_, logs_.Logger());
    ASSERT_THAT(db, IsOk());
    (*db)->Close().value();
  }
  EXPECT_THAT(logs_.Matching({"level=INFO", "msg=\"migration continues in batches\""}),
              ElementsAre(AllOf(HasSubstr("version=9"), HasSubstr("batches=4"))));
  EXPECT_THAT(logs_.Matching({"level=INFO", "msg=\"migration batches done\""}),
              ElementsAre(AllOf(HasSubstr("version=9"), HasSubstr("batches=4"))));
  const auto check = [&](RawDB& raw) {
    EXPECT_THAT(raw.Column("SELECT first_pos FROM clips_fts_parts ORDER BY first_pos"),
                ElementsAre("1", "2049", "4097"));
    // The newest clip (the smallest id) holds the last position.
    EXPECT_THAT(raw.Column("SELECT id FROM clips ORDER BY pos DESC LIMIT 1"), ElementsAre("1"));
    for (std::size_t i = 0; i < std::size(queries); ++i) {
      EXPECT_EQ(partitionedSearchIDs(raw, queries[i]), before[i]) << queries[i];
    }
  };
  {
    RawDB raw(path_);
    check(raw);
    EXPECT_THAT(raw.Column("SELECT name FROM sqlite_master WHERE name = 'clips_fts'"), IsEmpty());
    // What a run stopped after its second batch leaves: two partitions built, new clips not
    // yet indexed.
    ASSERT_EQ(
        raw.Exec("DROP TRIGGER clips_fts_ai; DROP TRIGGER clips_fts_au; DROP TABLE clips_fts_3; "
                 "DELETE FROM clips_fts_parts WHERE part = 3;"),
        "");
  }
  logs_.Clear();
  {
    auto db = Database::Open(path_, logs_.Logger());
    ASSERT_THAT(db, IsOk());
    (*db)->Close().value();
  }
  EXPECT_THAT(logs_.Matching({"msg=\"applying migration\""}), IsEmpty());
  EXPECT_THAT(logs_.Matching({"level=INFO", "msg=\"migration continues in batches\""}),
              ElementsAre(HasSubstr("batches=2")));
  RawDB raw(path_);
  check(raw);
  // Clips written afterwards, by any writer, are indexed into the newest partition.
  ASSERT_EQ(raw.Exec("INSERT INTO clips (type, content, hash, created_at) VALUES "
                     "('text', 'later seven', 'later', '2026-06-01T00:00:00Z');"),
            "");
  EXPECT_THAT(raw.Column("SELECT rowid FROM clips_fts_3 WHERE clips_fts_3 MATCH 'later'"),
              ElementsAre("5000"));
}

TEST_F(DatabaseOpenTest, DatabaseAtVersionSixListsFromTheIndexAlone) {
  ASSERT_EQ(::mkdir(dir_.File("data").c_str(), 0755), 0);
  makeDatabaseAtVersion(path_, 6);
  const std::string listing =
      "SELECT id, type, '', image_path, hash, is_favorite, created_at FROM clips ORDER BY "
      "is_favorite DESC, created_at DESC, seq DESC, id DESC LIMIT 3";
  std::vector<std::string> before;
  {
    RawDB raw(path_);
    // A big text among the newest, an image with its path, a pinned clip, a tie in one second.
    ASSERT_EQ(raw.Exec("INSERT INTO clips (type, content, image_path, hash, is_favorite, "
                       "created_at, seq) VALUES "
                       "('text', 'a', '', 'h1', 0, '2026-01-01T00:00:05Z', 1), "
                       "('text', printf('%.*c', 300000, 'x'), '', 'h2', 0, "
                       "'2026-01-01T00:00:05Z', 2), "
                       "('image', '', '/images/3.png', 'h3', 0, '2026-01-01T00:00:04Z', 1), "
                       "('text', 'd', '', 'h4', 1, '2026-01-01T00:00:01Z', 1);"),
              "");
    before = raw.Column(
        "SELECT group_concat(v, '|') FROM (SELECT id || ' ' || type || ' ' || "
        "image_path || ' ' || hash AS v FROM (" +
        listing + "))");
  }
  ASSERT_THAT(before, ElementsAre("4 text  h4|2 text  h2|1 text  h1"));

  auto db = Database::Open(path_, logs_.Logger());
  ASSERT_THAT(db, IsOk());
  EXPECT_EQ(versionsApplied(logs_), versionsAfter(6));
  (*db)->Close().value();

  RawDB raw(path_);
  EXPECT_EQ(raw.Column("SELECT group_concat(v, '|') FROM (SELECT id || ' ' || type || ' ' || "
                       "image_path || ' ' || hash AS v FROM (" +
                       listing + "))"),
            before);
  // The listing never reads a row, so a big text's pages are never walked to reach the
  // columns stored after it; a lookup by hash still goes through an index.
  EXPECT_THAT(raw.Column("EXPLAIN QUERY PLAN " + listing, 3),
              ElementsAre(HasSubstr("COVERING INDEX idx_clips_order")));
  EXPECT_THAT(raw.Column("EXPLAIN QUERY PLAN SELECT id FROM clips WHERE hash = 'h3'", 3),
              ElementsAre(HasSubstr("INDEX")));
  EXPECT_THAT(raw.Column("SELECT id FROM clips WHERE hash = 'h3'"), ElementsAre("3"));
  EXPECT_THAT(raw.Column("SELECT name FROM sqlite_master WHERE name = 'idx_clips_hash'"),
              IsEmpty());
}

// A database an older program left, with rows put in by hand, is brought up to date by the
// migrations after its version, and then reads as the case says.
TEST_F(DatabaseOpenTest, DatabaseAtAnOlderVersionKeepsItsRows) {
  // A query's rows after the migrations, run after `exec` when it is not empty.
  struct Check {
    std::string exec;
    std::string query;
    std::vector<std::string> want;
  };
  struct Case {
    int version;
    std::string fixture;
    std::vector<Check> checks;
  };
  const Case cases[] = {
      // Three copies in one second, one a second earlier, one pinned: rows from before keep
      // their order, of one second the later insert first.
      {5,
       "INSERT INTO clips (type, content, hash, is_favorite, created_at) VALUES "
       "('text', 'a', 'h1', 0, '2026-01-01T00:00:05Z'), "
       "('text', 'b', 'h2', 0, '2026-01-01T00:00:04Z'), "
       "('text', 'c', 'h3', 0, '2026-01-01T00:00:05Z'), "
       "('text', 'd', 'h4', 1, '2026-01-01T00:00:01Z'), "
       "('text', 'e', 'h5', 0, '2026-01-01T00:00:05Z');",
       {{"",
         "SELECT id FROM clips ORDER BY is_favorite DESC, created_at DESC, seq DESC, id DESC",
         {"4", "5", "3", "1", "2"}},
        {"", "SELECT DISTINCT seq FROM clips", {"0"}}}},
      // The number of clips starts from the rows there (one deleted) and follows later inserts.
      {7,
       "INSERT INTO clips (type, content, hash, is_favorite, created_at) VALUES "
       "('text', 'a', 'h1', 0, '2026-01-01T00:00:01Z'), "
       "('text', 'b', 'h2', 1, '2026-01-01T00:00:02Z'), "
       "('image', '', 'h3', 0, '2026-01-01T00:00:03Z');"
       "DELETE FROM clips WHERE hash = 'h1';",
       {{"", "SELECT n FROM clips_count", {"2"}},
        {"INSERT INTO clips (type, content, hash, created_at) VALUES "
         "('text', 'c', 'h4', '2026-01-01T00:00:04Z')",
         "SELECT n FROM clips_count",
         {"3"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("database at version " + std::to_string(c.version));
    const std::string dir = dir_.File("at-" + std::to_string(c.version));
    const std::string path = dir + "/vellumix.db";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    makeDatabaseAtVersion(path, c.version);
    {
      RawDB raw(path);
      ASSERT_EQ(raw.Exec(c.fixture), "");
    }
    logs_.Clear();
    auto db = Database::Open(path, logs_.Logger());
    ASSERT_THAT(db, IsOk());
    EXPECT_EQ(versionsApplied(logs_), versionsAfter(c.version));
    (*db)->Close().value();

    RawDB raw(path);
    for (const Check& check : c.checks) {
      SCOPED_TRACE(check.query);
      if (!check.exec.empty()) {
        ASSERT_EQ(raw.Exec(check.exec), "");
      }
      EXPECT_EQ(raw.Column(check.query), check.want);
    }
  }
}

TEST_F(DatabaseOpenTest, SlowMigrationIsAnnouncedBeforeItStarts) {
  ASSERT_EQ(::mkdir(dir_.File("data").c_str(), 0755), 0);
  {
    RawDB raw(path_);  // creates the file
    ASSERT_EQ(raw.Exec("CREATE TABLE t (x INTEGER);"), "");
  }
  auto opened = Database::Open(path_, logs_.Logger());
  ASSERT_THAT(opened, IsOk());
  const Migration list[] = {
      {10, "quick", "INSERT INTO t VALUES (1);", "SELECT COUNT(*) > 5 FROM t"},
      {11, "slow", "INSERT INTO t VALUES (2);", "SELECT COUNT(*) > 0 FROM t"},
      {12, "unchecked", "INSERT INTO t VALUES (3);"},
  };
  logs_.Clear();
  ASSERT_THAT(Migrator(**opened, logs_.Logger(), list).migrate(), IsOk());
  EXPECT_THAT(logs_.Matching({"level=INFO", "msg=\"migration may take a while\""}),
              ElementsAre(HasSubstr("version=11")));
  // The notice comes first.
  const auto lines = logs_.Lines();
  const auto notice = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("take a while") != std::string::npos;
  });
  ASSERT_NE(notice, lines.end());
  EXPECT_THAT(*std::next(notice), HasSubstr("applying migration"));
  EXPECT_THAT(*std::next(notice), HasSubstr("version=11"));
}

TEST_F(DatabaseOpenTest, ExistingFileAndDirectoryKeepTheirPermissions) {
  ASSERT_THAT(Database::Open(path_, logs_.Logger()), IsOk());
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.File("data").c_str(), 0755), 0);
  ASSERT_THAT(Database::Open(path_, logs_.Logger()), IsOk());
  EXPECT_EQ(ModeOf(path_), 0644u);  // the owner's choice
  EXPECT_EQ(ModeOf(dir_.File("data")), 0755u);
}

TEST_F(DatabaseOpenTest, FailedMigrationKeepsEarlierOnesAndResumesAtNextStart) {
  // An object named like migration 2's table makes that migration fail half-way.
  ASSERT_EQ(::mkdir(dir_.File("data").c_str(), 0755), 0);
  {
    RawDB raw(path_);
    ASSERT_EQ(raw.Exec("CREATE TABLE clips_fts (x TEXT);"), "");
  }
  auto db = Database::Open(path_, logs_.Logger());
  EXPECT_THAT(db, ErrorMessage("database: migrations failed: migrations: apply version 2 "
                               "(create FTS5 virtual table and sync triggers): exec migration SQL: "
                               "table clips_fts already exists"));
  EXPECT_THAT(logs_.Matching({"migration rollback failed"}), IsEmpty());
  {
    RawDB raw(path_);
    EXPECT_THAT(raw.Column("SELECT version FROM schema_migrations"), ElementsAre("1"));
    EXPECT_THAT(raw.Column("SELECT name FROM sqlite_master WHERE name IN "
                           "('clips', 'clips_ai', 'settings') ORDER BY name"),
                ElementsAre("clips"));
    ASSERT_EQ(raw.Exec("DROP TABLE clips_fts;"), "");
  }

  logs_.Clear();
  ASSERT_THAT(Database::Open(path_, logs_.Logger()), IsOk());
  EXPECT_THAT(logs_.Matching({"migration already applied"}), ElementsAre(HasSubstr("version=1")));
  RawDB raw(path_);
  EXPECT_THAT(raw.Column("SELECT version FROM schema_migrations ORDER BY version"),
              ElementsAre("1", "2", "3", "4", "5", "6", "7", "8", "9"));
}

TEST_F(DatabaseOpenTest, JournalModeThatCannotBeWALFailsVerification) {
  // An in-memory database cannot keep a write-ahead log.
  auto db = Database::Open(":memory:", logs_.Logger());
  EXPECT_THAT(db, ErrorMessage("database: pragma verification failed: "
                               "PRAGMA journal_mode = \"memory\", want \"wal\""));
}

TEST_F(DatabaseOpenTest, UnusableFilesFailAndLeaveNothingOpen) {
  ASSERT_EQ(::mkdir(dir_.File("data").c_str(), 0700), 0);
  { std::ofstream(dir_.File("data/garbage.db")) << std::string(8192, 'x'); }
  ASSERT_EQ(::mkdir(dir_.File("data/dir.db").c_str(), 0700), 0);
  { std::ofstream(dir_.File("blocker")) << "a file where a directory should be"; }

  struct Case {
    std::string path;
    std::string prefix;
    std::string reason;
  };
  const Case cases[] = {
      {dir_.File("data/garbage.db"), "database: open", "file is not a database"},
      {dir_.File("data/dir.db"), "database: open", "unable to open database file"},
      {dir_.File("blocker/vellumix.db"), "database: create parent dir", "not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int before = openDescriptors();
    auto db = Database::Open(c.path, logs_.Logger());
    ASSERT_FALSE(db.has_value());
    EXPECT_THAT(db.error().Message(), ::testing::StartsWith(c.prefix));
    EXPECT_THAT(db.error().Message(), HasSubstr(c.reason));
    EXPECT_EQ(openDescriptors(), before);
  }
}

TEST_F(DatabaseOpenTest, AutoincrementNeverReusesTheHighestId) {
  auto db = Database::Open(path_, logs_.Logger());
  ASSERT_THAT(db, IsOk());
  auto ctx = base::Context::Background();
  for (int i = 1; i <= 7; ++i) {
    ASSERT_THAT((*db)->Exec(ctx,
                            "INSERT INTO clips (type, content, hash, created_at) VALUES "
                            "('text', ?, ?, '2026-01-01T00:00:00Z')",
                            {"c" + std::to_string(i), "h" + std::to_string(i)}),
                IsOk());
  }
  ASSERT_THAT((*db)->Exec(ctx, "DELETE FROM clips WHERE id = ?", {7}), IsOk());
  auto r = (*db)->Exec(ctx,
                       "INSERT INTO clips (type, content, hash, created_at) VALUES "
                       "('text', 'new', 'h8', '2026-01-01T00:00:00Z')");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->lastInsertId, 8);
}

class DatabaseConnTest : public DatabaseOpenTest {
 protected:
  void SetUp() override {
    auto db = Database::Open(path_, logs_.Logger());
    ASSERT_THAT(db, IsOk());
    db_ = std::move(*db);
  }

  std::int64_t count(const std::string& table) {
    std::int64_t n = -1;
    EXPECT_THAT(db_->QueryRow(base::Context::Background(), "SELECT COUNT(*) FROM " + table, {},
                              [&](const Row& row) {
                                n = row.Int64(0);
                                return base::Ok();
                              }),
                IsOk());
    return n;
  }

  // Holds the connection on a thread of its own from construction until Release (or the end of
  // its scope), as another caller in the middle of its work would.
  class HeldConnection {
   public:
    explicit HeldConnection(Database& db)
        : holder_([this, &db] {
            EXPECT_THAT(db.WithConn(base::Context::Background(),
                                    [this](Conn&) {
                                      held_.count_down();
                                      done_.wait();
                                      return base::Ok();
                                    }),
                        IsOk());
          }) {
      held_.wait();
    }
    ~HeldConnection() { Release(); }
    void Release() {
      if (!holder_.joinable()) return;
      done_.count_down();
      holder_.join();
    }

   private:
    std::latch held_{1};
    std::latch done_{1};
    std::thread holder_;
  };

  std::unique_ptr<Database> db_;
};

TEST_F(DatabaseConnTest, ABigWriteEmptiesTheLogAndKeepsTheCacheSize) {
  struct Case {
    std::string label;
    std::size_t bytes;
    bool fails;  // the second insert of the same hash breaks the unique constraint
  };
  const std::string wal = path_ + "-wal";
  for (const Case& c : {Case{"5 MiB stored", 5u << 20, false},
                        Case{"5 MiB refused by the database", 5u << 20, true}}) {
    SCOPED_TRACE(c.label);
    auto ctx = base::Context::Background();
    const std::string text(c.bytes, 'b');
    const std::int64_t before = count("clips");
    auto r = db_->Exec(ctx,
                       "INSERT INTO clips (type, content, image_path, hash, is_favorite, "
                       "created_at) VALUES ('text', ?, '', 'one hash', 0, "
                       "'2026-01-01T00:00:00Z')",
                       {text});
    EXPECT_EQ(r.has_value(), !c.fails);
    EXPECT_EQ(count("clips"), before + (c.fails ? 0 : 1));
    std::int64_t cache = 0;
    ASSERT_THAT(db_->QueryRow(base::Context::Background(), "PRAGMA cache_size", {},
                              [&](const Row& row) {
                                cache = row.Int64(0);
                                return base::Ok();
                              }),
                IsOk());
    EXPECT_EQ(cache, -2048);
    // A big value is in the database once, not also in the log.
    EXPECT_LT(std::filesystem::file_size(wal), 1u << 20) << "the log holds the value";
  }
}

// A statement whose plan depends on a value bound to it is compiled again whenever that value is
// bound anew: the insert that compares the bound pin with is_favorite (which the partial index of
// pinned clips is about) recompiled itself, triggers included, at every clip stored. Plans are
// therefore made once, whatever the values.
TEST_F(DatabaseConnTest, PlanDoesNotDependOnTheValuesBound) {
  const std::string sql = "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM clips WHERE is_favorite = ?";
  std::vector<std::string> plans;
  for (int pinned : {1, 0, 1}) {
    std::string plan;
    ASSERT_THAT(db_->Query(base::Context::Background(), sql, {pinned},
                           [&](const Row& row) {
                             plan += std::string(row.TextView(3)) + "\n";
                             return base::Ok();
                           }),
                IsOk());
    plans.push_back(plan);
  }
  ASSERT_THAT(plans[0], Not(IsEmpty()));
  EXPECT_EQ(plans[1], plans[0]);
  EXPECT_EQ(plans[2], plans[0]);
}

TEST_F(DatabaseConnTest, WaitForTheConnectionEndsWithTheCallersContext) {
  HeldConnection held(*db_);

  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 50ms);
  auto start = base::Clock::now();
  EXPECT_THAT(db_->Exec(ctx, "SELECT 1"), ErrorIs(base::ErrDeadlineExceeded));
  EXPECT_LT(base::Clock::now() - start, 2s);

  // The cancel lands once the caller has found the connection taken and gone to wait for it.
  const auto waits = [&] { return logs_.Count({"msg=\"database: waiting for the connection\""}); };
  const std::size_t waitsBefore = waits();
  auto [cctx, cancel2] = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&, c = cancel2] {
    EXPECT_TRUE(vellumix::testing::WaitUntil([&] { return waits() > waitsBefore; }));
    c();
  });
  EXPECT_THAT(db_->Exec(cctx, "SELECT 1"), ErrorIs(base::ErrCanceled));
  canceller.join();

  held.Release();
  EXPECT_THAT(db_->Exec(base::Context::Background(), "SELECT 1"), IsOk());
}

// A caller running statement after statement (the purge's pieces, a burst of copies) lets go of
// the connection between them; a caller already waiting gets it then, before the first one's next
// statement, instead of waiting for the whole run (a restore from the popup gave up after 2 s
// behind a purge of a large index).
TEST_F(DatabaseConnTest, ACallerWaitingGetsTheConnectionBeforeTheHoldersNextStatement) {
  const auto bg = base::Context::Background();
  std::mutex m;
  std::vector<std::string> order;
  auto use = [&](const std::string& who) {
    EXPECT_THAT(db_->WithConn(bg,
                              [&](Conn&) {
                                std::lock_guard<std::mutex> g(m);
                                order.push_back(who);
                                return base::Ok();
                              }),
                IsOk());
  };
  const auto waits = [&] { return logs_.Count({"msg=\"database: waiting for the connection\""}); };
  for (int round = 0; round < 20; ++round) {
    order.clear();
    HeldConnection held(*db_);
    const std::size_t waitsBefore = waits();
    std::jthread waiter([&] { use("waiter"); });
    ASSERT_TRUE(vellumix::testing::WaitUntil([&] { return waits() > waitsBefore; }));
    held.Release();
    use("holder again");
    waiter.join();
    ASSERT_THAT(order, ElementsAre("waiter", "holder again")) << "round " << round;
  }
}

TEST_F(DatabaseConnTest, RunningStatementIsInterruptedWhenItsContextEnds) {
  // Counts without end; only the interruption stops it.
  const std::string endless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 100ms);
  EXPECT_THAT(db_->QueryRow(ctx, endless, {}, [](const Row&) { return base::Ok(); }),
              ErrorIs(base::ErrDeadlineExceeded));

  // A first row, then the endless count: the row's callback cancels, so the cancel lands while
  // the statement runs.
  auto [cctx, cancel2] = base::Context::WithCancel(base::Context::Background());
  std::vector<std::int64_t> rows;
  EXPECT_THAT(db_->Query(cctx,
                         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                         "SELECT -1 UNION ALL SELECT count(*) FROM c",
                         {},
                         [&, c = cancel2](const Row& row) {
                           rows.push_back(row.Int64(0));
                           c();
                           return base::Ok();
                         }),
              ErrorMessage("context canceled"));
  EXPECT_THAT(rows, ElementsAre(-1));

  // The connection serves the next caller normally.
  EXPECT_EQ(count("settings"), 6);
}

TEST_F(DatabaseConnTest, CallersAreSerialisedOnTheOneConnection) {
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        ASSERT_THAT(db_->Transaction(
                        base::Context::Background(),
                        [&](Conn& c) -> base::Status {
                          if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
                          auto r = c.Exec("INSERT INTO settings (key, value) VALUES (?, ?)",
                                          {"k" + std::to_string(t) + "_" + std::to_string(i), "v"});
                          inside.fetch_sub(1);
                          if (!r) return r.error();
                          return base::Ok();
                        }),
                    IsOk());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(count("settings"), 6 + 200);
}

TEST_F(DatabaseConnTest, FailedTransactionLeavesNothingBehind) {
  auto st = db_->Transaction(base::Context::Background(), [](Conn& c) -> base::Status {
    VX_TRY(c.Exec("DELETE FROM settings"));
    return base::Error("stop here");
  });
  EXPECT_THAT(st, ErrorMessage("stop here"));
  EXPECT_EQ(count("settings"), 6);

  // A context that ends inside the transaction fails its next statement; the rollback still runs.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  st = db_->Transaction(ctx, [&, c2 = cancel](Conn& c) -> base::Status {
    VX_TRY(c.Exec("DELETE FROM settings"));
    c2();
    VX_TRY(c.Exec("DELETE FROM schema_migrations"));
    return base::Ok();
  });
  EXPECT_THAT(st, ErrorIs(base::ErrCanceled));
  EXPECT_EQ(count("settings"), 6);
  EXPECT_EQ(count("schema_migrations"), 9);
}

TEST_F(DatabaseConnTest, QueryRowWithoutRowIsNotFoundAndBindsAreChecked) {
  auto ctx = base::Context::Background();
  EXPECT_THAT(db_->QueryRow(ctx, "SELECT value FROM settings WHERE key = ?", {"nope"},
                            [](const Row&) { return base::Ok(); }),
              ErrorIs(ErrNoRows));
  EXPECT_THAT(db_->Exec(ctx, "SELECT ?", {}), ErrorMessage("sql: expected 1 arguments, got 0"));
  // Text is data with any bytes, NUL included.
  const std::string odd("a'b\0c\"; DROP TABLE clips; --", 29);
  ASSERT_THAT(db_->Exec(ctx, "INSERT INTO settings (key, value) VALUES ('odd', ?)", {odd}), IsOk());
  std::string back;
  ASSERT_THAT(db_->QueryRow(ctx, "SELECT value FROM settings WHERE key = 'odd'", {},
                            [&](const Row& row) {
                              back = row.Text(0);
                              return base::Ok();
                            }),
              IsOk());
  EXPECT_EQ(back, odd);
}

TEST_F(DatabaseConnTest, ReadPrefixesReadsOnlyTheLeadingBytesOfEachRow) {
  auto ctx = base::Context::Background();
  const std::string big = std::string(16 << 20, 'x') + "end";
  const std::string withNul("ab\0cd", 5);
  for (const std::string* v : {&big, &withNul}) {
    ASSERT_THAT(db_->Exec(ctx, "INSERT INTO settings (key, value) VALUES (?, ?)",
                          {std::to_string(v->size()), *v}),
                IsOk());
  }
  ASSERT_THAT(db_->Exec(ctx, "INSERT INTO settings (key, value) VALUES ('empty', '')"), IsOk());
  std::vector<std::int64_t> ids;
  ASSERT_THAT(
      db_->Query(ctx, "SELECT rowid FROM settings WHERE key IN (?, ?, 'empty') ORDER BY rowid",
                 {std::to_string(big.size()), std::to_string(withNul.size())},
                 [&](const Row& r) {
                   ids.push_back(r.Int64(0));
                   return base::Ok();
                 }),
      IsOk());
  ASSERT_THAT(ids, SizeIs(3));

  struct Got {
    std::int64_t id;
    std::string prefix;
    std::size_t size;
    bool operator==(const Got&) const = default;
  };
  std::vector<Got> got;
  const BytesRead reads;
  ASSERT_THAT(db_->WithConn(ctx,
                            [&](Conn& c) {
                              return c.ReadPrefixes(
                                  "settings", "value", ids, 4,
                                  [&](std::int64_t id, std::string_view p, std::size_t size) {
                                    got.push_back({id, std::string(p), size});
                                    return base::Ok();
                                  });
                            }),
              IsOk());
  const std::optional<long long> read = reads.Count();
  EXPECT_EQ(got, (std::vector<Got>{{ids[0], "xxxx", big.size()},
                                   {ids[1], std::string("ab\0c", 4), withNul.size()},
                                   {ids[2], "", 0}}));
  // The 16 MiB value was never loaded whole: SQLite read only its first page or two. (SQLite's
  // own memory counters cannot tell: the database restarts their high-water mark when it gives
  // the connection back.)
  ASSERT_TRUE(read.has_value());
  EXPECT_LT(*read, 1 << 20);

  // A missing row fails; an error of the callback stops the reading and comes back unchanged.
  const std::int64_t missing[] = {ids[2], 999999};
  base::Status st = db_->WithConn(ctx, [&](Conn& c) {
    return c.ReadPrefixes("settings", "value", missing, 4,
                          [](std::int64_t, std::string_view, std::size_t) { return base::Ok(); });
  });
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("no such rowid"));
  int calls = 0;
  EXPECT_THAT(db_->WithConn(ctx,
                            [&](Conn& c) {
                              return c.ReadPrefixes(
                                  "settings", "value", ids, 4,
                                  [&](std::int64_t, std::string_view, std::size_t) -> base::Status {
                                    ++calls;
                                    return base::Error("stop here");
                                  });
                            }),
              ErrorMessage("stop here"));
  EXPECT_EQ(calls, 1);
}

// Every use of the connection asks the program's memory give-back for one after the coming quiet
// spell; the give-back's own ReleaseMemory empties the page cache without asking for another
// (which would wake an idle program for ever).
TEST_F(DatabaseConnTest, EveryUseAsksForAGiveBackButTheGiveBackItself) {
  auto ctx = base::Context::Background();
  for (int i = 0; i < 200; ++i) {
    ASSERT_THAT(db_->Exec(ctx,
                          "INSERT INTO clips (type, content, image_path, hash, is_favorite, "
                          "created_at) VALUES ('text', ?, '', ?, 0, '2026-01-01T00:00:00Z')",
                          {std::string(3000, static_cast<char>('a' + i % 26)), std::to_string(i)}),
                IsOk());
  }
  const base::MemoryGiveBack::Timing never{.quiet = std::chrono::hours(1),
                                           .latest = std::chrono::hours(1)};
  {
    base::MemoryGiveBack giveBack(ctx, nullptr, never);
    // Reads every page of the table into the cache.
    std::size_t bytes = 0;
    ASSERT_THAT(db_->Query(ctx, "SELECT content FROM clips", {},
                           [&](const Row& row) {
                             bytes += row.TextView(0).size();
                             return base::Ok();
                           }),
                IsOk());
    ASSERT_EQ(bytes, 200u * 3000u);
    EXPECT_TRUE(giveBack.Pending()) << "a read did not ask for a give-back";
  }
  base::MemoryGiveBack giveBack(ctx, nullptr, never);
  const sqlite3_int64 before = sqlite3_memory_used();
  ASSERT_THAT(db_->ReleaseMemory(ctx), IsOk());
  EXPECT_LT(sqlite3_memory_used(), before - 200 * 1024) << "the cached pages stayed";
  EXPECT_FALSE(giveBack.Pending()) << "the give-back asked for another";

  // A connection in use is waited for, within the caller's context.
  {
    HeldConnection held(*db_);
    auto [waitCtx, cancel] = base::Context::WithTimeout(ctx, 50ms);
    EXPECT_THAT(db_->ReleaseMemory(waitCtx), ErrorIs(base::ErrDeadlineExceeded));
  }
  ASSERT_THAT(db_->Close(), IsOk());
  EXPECT_THAT(db_->ReleaseMemory(ctx), ErrorIs(ErrClosed));
}

TEST_F(DatabaseConnTest, CloseLogsAndEndsEveryLaterCall) {
  logs_.Clear();
  ASSERT_THAT(db_->Close(), IsOk());
  EXPECT_THAT(logs_.Matching({"level=INFO", "msg=\"database closing\"", "path=" + path_}),
              SizeIs(1));
  EXPECT_THAT(db_->Exec(base::Context::Background(), "SELECT 1"), ErrorIs(ErrClosed));
}

}  // namespace
}  // namespace vellumix::database
