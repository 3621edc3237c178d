// Opening a history that cannot be used as it is: a damaged file, one from a newer version of
// the program, file modes the user chose, and two processes (instances of two displays) opening
// and migrating the same file at once.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "database/database.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "unit/database_test_support.h"

namespace vellumix::database {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::SizeIs;
using vellumix::testing::ErrorIs;
using vellumix::testing::IsOk;
using vellumix::testing::LogCapture;
using vellumix::testing::ModeOf;
using vellumix::testing::RawDB;
using vellumix::testing::TempDir;

// Reads the whole file as raw bytes. A file that is missing or can't be opened gives "", the same
// as an empty one, so a test that compares two results must first know that the file was there.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class DatabaseConditionTest : public ::testing::Test {
 protected:
  // A closed history of the program's own schema with `clips` rows, big enough to span pages.
  void makeHistory(int clips) {
    // A failed ASSERT in here ends only makeHistory; the calling test carries on after it.
    auto db = Database::Open(path_, logs_.Logger());
    ASSERT_THAT(db, IsOk());
    for (int i = 0; i < clips; ++i) {
      // Each row carries 600 bytes of one letter, so 200 clips hold at least 120,000 bytes of
      // content. The hashes h0, h1 and so on differ because the table refuses a repeated hash.
      ASSERT_THAT(
          (*db)->Exec(base::Context::Background(),
                      "INSERT INTO clips (type, content, hash, created_at) VALUES "
                      "('text', ?, ?, '2026-01-01T00:00:00Z')",
                      {std::string(600, static_cast<char>('a' + i % 26)), "h" + std::to_string(i)}),
          IsOk());
    }
    ASSERT_THAT((*db)->Close(), IsOk());
  }

  // Declared before path_, whose initialiser calls dir_.File: members are initialised in the order
  // of declaration.
  TempDir dir_;
  LogCapture logs_;
  std::string path_ = dir_.File("vellumix.db");
};

TEST_F(DatabaseConditionTest, DamagedFilesFailMarkedDamagedNamingTheFile) {
  makeHistory(200);
  // Taken once, before the loop overwrites the file, so each case is cut from the intact history
  // and not from the previous case's bytes.
  const std::string whole = contents(path_);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Both cuts keep the start of the file: even a tenth of it is over 12,000 bytes, so the 100-byte
  // SQLite header survives and the damage lies in the missing pages. The garbage has the right
  // length but no header.
  const Case cases[] = {
      {"cut to half", whole.substr(0, whole.size() / 2)},
      {"cut to a tenth", whole.substr(0, whole.size() / 10)},
      {"garbage", std::string(whole.size(), '\x5a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A log left from an earlier round could be replayed over the bytes under test.
    std::filesystem::remove(path_ + "-wal");
    std::filesystem::remove(path_ + "-shm");
    { std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.bytes; }
    // Both ways of opening get the same bytes, and the comparison after this loop covers what
    // either of them might have written.
    for (auto open : {&Database::Open, &Database::OpenReadOnly}) {
      auto db = open(path_, logs_.Logger());
      ASSERT_FALSE(db.has_value());
      EXPECT_THAT(db, ErrorIs(ErrDamaged));
      EXPECT_THAT(db.error().Message(), HasSubstr(path_));
    }
    EXPECT_EQ(contents(path_), c.bytes);  // looked at, never changed
  }
}

TEST_F(DatabaseConditionTest, MoveAsideKeepsTheFileAndItsLogUnderADatedName) {
  makeHistory(3);
  { std::ofstream(path_ + "-wal") << "log"; }
  { std::ofstream(path_ + "-shm") << "shm"; }
  // The two files beside the database hold plain words, not real SQLite data, so finding the same
  // words under the new names shows that they were moved as they were.
  const std::string before = contents(path_);

  auto moved = MoveAside(path_, logs_.Logger());
  ASSERT_THAT(moved, IsOk());
  // The expression must match the whole name, as in "vellumix.db.damaged-20260101-093000", so the
  // first move may add nothing after the time.
  EXPECT_THAT(*moved, MatchesRegex(".*/vellumix\\.db\\.damaged-[0-9]{8}-[0-9]{6}"));
  EXPECT_EQ(contents(*moved), before);
  // The suffix follows the dated name because SQLite looks for a log at the database's own name
  // plus "-wal".
  EXPECT_EQ(contents(*moved + "-wal"), "log");
  EXPECT_EQ(contents(*moved + "-shm"), "shm");
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));

  // A second damaged file within the same second does not replace the first.
  makeHistory(1);
  auto second = MoveAside(path_, logs_.Logger());
  ASSERT_THAT(second, IsOk());
  EXPECT_NE(*second, *moved);
  EXPECT_EQ(contents(*moved), before);
  // The log capture is not cleared between the moves, so it holds one warning for each.
  EXPECT_THAT(logs_.Matching({"level=WARN", "msg=\"database: damaged file moved aside\""}),
              SizeIs(2));
}

TEST_F(DatabaseConditionTest, MoveAsideLeavesAFileAnotherProcessHasOpen) {
  makeHistory(1);
  // One byte through "ready" tells the parent that the child has the file open; one byte through
  // "done" lets the child close it.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process reading the history (as the instance of another display does).
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    // sqlite3_open alone does not touch the file. The query does, and in WAL mode the connection
    // then keeps a shared lock until it is closed.
    sqlite3_exec(db, "SELECT count(*) FROM clips", nullptr, nullptr, nullptr);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    sqlite3_close(db);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto moved = MoveAside(path_, logs_.Logger());
  // The child is released and waited for before the result is checked, so a failed assertion below
  // can't leave it blocked on the pipe, and its lock is gone by the second MoveAside.
  c = 1;
  (void)!::write(done[1], &c, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

  ASSERT_FALSE(moved.has_value());
  EXPECT_THAT(moved.error().Message(), HasSubstr("in use by another process"));
  EXPECT_TRUE(std::filesystem::exists(path_));
  // Once it is closed, the file can go.
  EXPECT_THAT(MoveAside(path_, logs_.Logger()), IsOk());
}

TEST_F(DatabaseConditionTest, NewerSchemaOpensReadOnlyAndNeverChangesTheFile) {
  struct Case {
    const char* name;
    std::string sql;
  };
  const Case cases[] = {
      {"higher user_version", "PRAGMA user_version = 999;"},
      {"unknown migration",
       "INSERT INTO schema_migrations (version, description) VALUES (999, 'future');"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    // The previous round leaves its log on disk on purpose; it must not be applied to the new
    // history.
    std::filesystem::remove(path_ + "-wal");
    std::filesystem::remove(path_ + "-shm");
    makeHistory(2);
    {
      // Written by the newer version, which left its changes in the log.
      RawDB raw(path_);
      // Closing the last connection normally copies the log into the database and deletes it. With
      // this setting and automatic checkpoints off, the mark of the newer version stays in the log
      // alone, and the opener has to read it there.
      sqlite3_db_config(raw.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      ASSERT_EQ(raw.Exec("PRAGMA wal_autocheckpoint = 0; " + c.sql +
                         "INSERT INTO clips (type, content, hash, created_at) VALUES "
                         "('text', 'new', 'newer', '2030-01-01T00:00:00Z');"),
                "");
    }
    const std::string db = contents(path_);
    const std::string wal = contents(path_ + "-wal");
    // Without this check, a missing log would read as "" before and after, and the last comparison
    // would prove nothing.
    ASSERT_FALSE(wal.empty());

    // makeHistory logged to the same capture; the count below is for this open only.
    logs_.Clear();
    auto opened = Database::Open(path_, logs_.Logger());
    ASSERT_THAT(opened, IsOk());
    EXPECT_EQ((*opened)->Condition(), Condition::NewerVersion);
    EXPECT_THAT(logs_.Matching(
                    {"level=WARN", "msg=\"database is not writable\"", "reason=\"newer version\""}),
                SizeIs(1));
    // Readable, including what is still in the log; not writable.
    std::int64_t n = 0;
    ASSERT_THAT((*opened)->QueryRow(base::Context::Background(), "SELECT count(*) FROM clips", {},
                                    [&](const Row& row) {
                                      n = row.Int64(0);
                                      return base::Ok();
                                    }),
                IsOk());
    // Two rows from makeHistory and one from the log; 2 would mean that the log was ignored.
    EXPECT_EQ(n, 3);
    EXPECT_THAT((*opened)->Exec(base::Context::Background(), "DELETE FROM clips"),
                ErrorIs(ErrReadOnly));
    // Closed before the files are compared, since a checkpoint at close would change both.
    ASSERT_THAT((*opened)->Close(), IsOk());
    EXPECT_EQ(contents(path_), db);
    EXPECT_EQ(contents(path_ + "-wal"), wal);
  }
}

TEST_F(DatabaseConditionTest, FilesKeepTheModeTheyHaveAndNewOnesAreOwnerOnly) {
  auto db = Database::Open(path_, logs_.Logger());
  ASSERT_THAT(db, IsOk());
  EXPECT_EQ((*db)->Condition(), Condition::Writable);
  ASSERT_THAT((*db)->Exec(base::Context::Background(),
                          "INSERT INTO clips (type, content, hash, created_at) VALUES "
                          "('text', 'x', 'h', '2026-01-01T00:00:00Z')"),
              IsOk());
  // Checked while the connection is open, because SQLite normally removes the -wal and -shm files
  // at the last close.
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(ModeOf(path_ + "-wal"), 0600u);
  EXPECT_EQ(ModeOf(path_ + "-shm"), 0600u);
  ASSERT_THAT((*db)->Close(), IsOk());

  // The user's choice stays.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  ASSERT_THAT(Database::Open(path_, logs_.Logger()), IsOk());
  EXPECT_EQ(ModeOf(path_), 0640u);
}

TEST_F(DatabaseConditionTest, ReadOnlyFileOpensReadOnlyAndStaysSo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions (the e2e test covers it)";
  makeHistory(1);
  ASSERT_EQ(::chmod(path_.c_str(), 0400), 0);
  {
    auto db = Database::Open(path_, logs_.Logger());
    ASSERT_THAT(db, IsOk());
    EXPECT_EQ((*db)->Condition(), Condition::ReadOnly);
    EXPECT_THAT((*db)->Exec(base::Context::Background(), "DELETE FROM clips"),
                ErrorIs(ErrReadOnly));
  }
  EXPECT_EQ(ModeOf(path_), 0400u);

  // Writable again: whatever the read-only run left beside the file does not stop writing.
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  auto db = Database::Open(path_, logs_.Logger());
  ASSERT_THAT(db, IsOk());
  // The condition follows the file's mode at this open; the earlier read-only run does not stick.
  EXPECT_EQ((*db)->Condition(), Condition::Writable);
  EXPECT_THAT((*db)->Exec(base::Context::Background(), "DELETE FROM clips"), IsOk());
}

TEST_F(DatabaseConditionTest, TwoProcessesOpeningANewFileAtOnceBothSucceed) {
  // Each round a fresh file: both openers find no migration applied and race to apply them.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string path = dir_.File("race" + std::to_string(round) + ".db");
    // Neither thread goes on to open the file until both have arrived, which makes the two opens
    // overlap as far as possible.
    std::latch go(2);
    // Filled with errors beforehand, so a slot that no thread wrote fails the check. Each thread
    // writes only its own slot, and they are read after the joins, so no lock is needed.
    base::Result<std::unique_ptr<Database>> results[2] = {base::Error("not run"),
                                                          base::Error("not run")};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      // The index is copied, since the loop changes it while the thread runs.
      threads[i] = std::thread([&, i] {
        go.arrive_and_wait();
        results[i] = Database::Open(path, logs_.Logger());
      });
    }
    for (auto& t : threads) t.join();
    for (auto& r : results) EXPECT_THAT(r, IsOk());
    RawDB raw(path);
    // Versions count up from 1 without gaps, so the number of rows equals the highest version:
    // with nine migrations, "9". A skipped migration would give fewer rows, one recorded twice
    // more.
    EXPECT_THAT(raw.Column("SELECT count(*) FROM schema_migrations"),
                ElementsAre(std::to_string(KnownSchemaVersion())));
    EXPECT_THAT(raw.Column("PRAGMA user_version"),
                ElementsAre(std::to_string(KnownSchemaVersion())));
  }
}

}  // namespace
}  // namespace vellumix::database
