#include "database/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/fs.h"
#include "base/memory.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "database/migrations.h"
#include "database/migrator.h"

namespace vellumix::database {

namespace {

// How many virtual-machine steps SQLite runs between two looks at the caller's context. A step
// costs a few nanoseconds, so a cancelled statement stops within microseconds while the check
// itself stays far below one percent of the work.
constexpr int kProgressInterval = 1000;

// The page cache: 2 MiB. The database file stays in the system's own file cache, so a page read
// again costs a copy, not a disk access; a bigger cache only made the process swing by its size
// as it filled with the pages of big values and full-text segments and was given back after the
// next big clip (a 32 MiB cache moved the resident size by up to 30 MB from one minute to the
// next in a long run).
constexpr const char* kCacheSize = "PRAGMA cache_size = -2048";

// How long Open tries a step again that SQLite refused as busy without waiting (see Open).
constexpr std::chrono::seconds kOpenBusyPatience{5};

// The connection settings, applied right after opening; the busy timeout first, the others in
// the alphabetical order of their names.
// The journal size limit keeps the write-ahead file from staying at the size of the largest
// write once it has been checkpointed.
constexpr std::string_view kConnectionSettings[] = {
    "PRAGMA busy_timeout = 5000",
    kCacheSize,
    "PRAGMA foreign_keys = ON",
    "PRAGMA journal_mode = WAL",
    "PRAGMA journal_size_limit = 4194304",
    // Deleted rows and freed pages are overwritten with zeros, so a deleted clip's text does not
    // linger in the file's free space.
    "PRAGMA secure_delete = ON",
    "PRAGMA synchronous = NORMAL",
};

// A statement that binds more text than this is followed by a checkpoint that empties the
// write-ahead file, so a big clip takes its size on disk once, in the database, not twice.
constexpr std::size_t kCheckpointAfterBytes = 4 << 20;
// While such a statement runs, the page cache is kept small: SQLite would otherwise fill all of it
// with the value's pages (spilling them to the log as it goes), on top of the record it builds, so
// a 40 MB text cost four times its size at once. Afterwards the usual size comes back.
constexpr const char* kBigWriteCacheSize = "PRAGMA cache_size = -512";

std::size_t boundTextBytes(Args args) {
  std::size_t n = 0;
  for (const Arg& a : args) {
    if (a.kind() == Arg::Kind::Text) n += a.Text().size();
  }
  return n;
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

const base::Context& backgroundContext() {
  static const base::Context* ctx = new base::Context(base::Context::Background());
  return *ctx;
}

base::Error sqliteError(sqlite3* db) {
  base::Error err(sqlite3_errmsg(db));
  switch (sqlite3_errcode(db) & 0xff) {
    case SQLITE_READONLY:
      return err.Mark(ErrReadOnly);
    case SQLITE_FULL:
      return err.Mark(ErrDiskFull);
    case SQLITE_IOERR:
      // Growing the shared-memory file or the write-ahead log on a full file system is reported
      // as a plain I/O error; the system's error tells it apart.
      if (sqlite3_system_errno(db) == ENOSPC) return err.Mark(ErrDiskFull);
      return err;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return err.Mark(ErrDamaged);
    case SQLITE_BUSY:
      return err.Mark(ErrBusy);
    default:
      return err;
  }
}

// Below this much free space on the database's file system a start counts the disk as full: a
// clip and its index entries would not fit.
constexpr std::uint64_t kMinFreeBytes = 256 << 10;

bool writableByUs(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// True when another process has the database open. Every connection to a database in
// write-ahead mode holds a read lock on one byte of the shared-memory file (offset 128 in
// SQLite's unix layer) for as long as it is open. Closing the descriptor drops every lock this
// process holds on the file, so it is only asked before this process opens the database.
bool usedByAnotherProcess(const std::string& path) {
  const std::string shm = path + "-shm";
  const base::UniqueFd fd(::open(shm.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 128;
  lk.l_len = 1;
  return ::fcntl(fd.Get(), F_GETLK, &lk) != 0 || lk.l_type != F_UNLCK;
}

// A shared-memory or write-ahead file that SQLite made while the database was read-only takes
// the database's mode then (0400), and stays so after the user makes the database writable
// again: every later connection would open it read-only and fail to write. When the database
// is writable and nobody has it open, the shared-memory file is removed (SQLite rebuilds it from
// the log) and the log, which may hold committed changes, is made writable again.
void repairLeftovers(const std::string& path, base::Logger& log) {
  const std::string shm = path + "-shm";
  const std::string wal = path + "-wal";
  const bool shmStuck = base::Exists(shm) && !writableByUs(shm);
  const bool walStuck = base::Exists(wal) && !writableByUs(wal);
  if ((!shmStuck && !walStuck) || !writableByUs(path) || usedByAnotherProcess(path)) return;
  if (walStuck) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && ::chmod(wal.c_str(), st.st_mode & 0666) == 0) {
      log.Info("database: made the write-ahead file writable again", {{"path", wal}});
    } else {
      log.Warn("database: write-ahead file is not writable",
               {{"path", wal}, {"error", base::Error::FromErrno(errno)}});
    }
  }
  if (shmStuck) {
    if (::unlink(shm.c_str()) == 0) {
      log.Info("database: removed a shared-memory file it could not write", {{"path", shm}});
    } else {
      log.Warn("database: shared-memory file is not writable",
               {{"path", shm}, {"error", base::Error::FromErrno(errno)}});
    }
  }
}

// A new database file is made here, owner-only, so that SQLite (which would use 0644) and the
// files it makes beside it take that mode; an existing file keeps the mode its owner gave it.
base::Status createIfMissing(const std::string& path) {
  if (path == ":memory:" || path.starts_with("file:")) return base::Ok();
  if (base::UniqueFd(
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600))) {
    return base::Ok();
  }
  if (errno == EEXIST) return base::Ok();
  return base::Error::FromErrno(errno);
}

std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// A cheap look for the damage a file most often suffers, a cut: the header records how many
// pages the database has, and a file shorter than that has lost its end. SQLite itself would
// find the missing pages only when a query reaches them. Only a header SQLite marks as current
// is believed, and only while the write-ahead log is empty (pages beyond the end may still be
// in the log).
base::Status checkLength(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 100) {
    return base::Ok();
  }
  struct stat walSt {};
  if (::stat((path + "-wal").c_str(), &walSt) == 0 && walSt.st_size > 0) return base::Ok();
  std::array<unsigned char, 100> header{};
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Ok();  // SQLite reports what is wrong
  const ssize_t n = ::pread(fd.Get(), header.data(), header.size(), 0);
  constexpr std::string_view kMagic{"SQLite format 3\0", 16};
  if (n != static_cast<ssize_t>(header.size()) ||
      std::string_view(reinterpret_cast<const char*>(header.data()), 16) != kMagic) {
    return base::Ok();
  }
  std::uint32_t pageSize = (std::uint32_t{header[16]} << 8) | header[17];
  if (pageSize == 1) pageSize = 65536;
  const std::uint32_t pages = bigEndian32(&header[28]);
  if (pages == 0 || bigEndian32(&header[24]) != bigEndian32(&header[92])) return base::Ok();
  const auto want = static_cast<std::uint64_t>(pageSize) * pages;
  if (static_cast<std::uint64_t>(st.st_size) >= want) return base::Ok();
  return base::Error(
             fmt::format("the file is damaged: it is cut short ({} of {} bytes)", st.st_size, want))
      .Mark(ErrDamaged);
}

// Free space for this user on the file system that holds `path`; nullopt when unknown.
std::optional<std::uint64_t> freeBytes(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(base::DirName(path).c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// The schema version the file records, and the newest migration recorded in it.
struct StoredVersions {
  std::int64_t userVersion = 0;
  std::int64_t newestMigration = 0;
};

base::Result<StoredVersions> storedVersions(Conn& c) {
  StoredVersions v;
  bool hasTable = false;
  VX_TRY(c.QueryRow(
      "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_schema "
      "WHERE type = 'table' AND name = 'schema_migrations')",
      {}, [&](const Row& row) {
        v.userVersion = row.Int64(0);
        hasTable = row.Int64(1) != 0;
        return base::Ok();
      }));
  if (hasTable) {
    VX_TRY(c.QueryRow("SELECT coalesce(max(version), 0) FROM schema_migrations", {},
                      [&](const Row& row) {
                        v.newestMigration = row.Int64(0);
                        return base::Ok();
                      }));
  }
  return v;
}

}  // namespace

std::string_view ConditionText(Condition c) {
  switch (c) {
    case Condition::Writable:
      return "writable";
    case Condition::ReadOnly:
      return "read-only";
    case Condition::DiskFull:
      return "disk full";
    case Condition::NewerVersion:
      return "newer version";
  }
  return "writable";
}

int KnownSchemaVersion() { return Migrations().empty() ? 0 : Migrations().back().version; }

base::Result<std::string> MoveAside(const std::string& path, std::shared_ptr<base::Logger> log) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::string to = fmt::format("{}.damaged-{:%Y%m%d-%H%M%S}", path,
                               fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
  for (int n = 2; base::Exists(to); ++n) {
    to = fmt::format("{}.damaged-{:%Y%m%d-%H%M%S}-{}", path,
                     fmt::gmtime(std::chrono::system_clock::to_time_t(now)), n);
  }
  auto failed = [&](int err) {
    return base::Error::FromErrno(err).Wrap(
        fmt::format("database: move aside {}", base::Quote(path)));
  };
  // Another process (the instance of another display) would go on writing the renamed file.
  if (usedByAnotherProcess(path)) {
    return base::Error(
        fmt::format("database: move aside {}: in use by another process", base::Quote(path)));
  }
  if (::rename(path.c_str(), to.c_str()) != 0) return failed(errno);
  // The log may hold committed changes: it goes along, under the name SQLite looks for.
  for (std::string_view suffix : {"-wal", "-shm"}) {
    const std::string from = path + std::string(suffix);
    if (::rename(from.c_str(), (to + std::string(suffix)).c_str()) != 0 && errno != ENOENT) {
      return failed(errno);
    }
  }
  log->Warn("database: damaged file moved aside", {{"path", path}, {"to", to}});
  return to;
}

struct Database::Impl {
  base::Mutex mu;
  std::condition_variable cv;
  bool busy GUARDED_BY(mu) = false;  // a caller holds the connection
  bool closed GUARDED_BY(mu) = false;
  // The callers waiting for the connection, first come first served: one that lets go and asks
  // again at once (statement after statement) queues behind those already waiting instead of
  // taking the connection back before they wake.
  std::deque<std::uint64_t> waiting GUARDED_BY(mu);
  std::uint64_t nextTicket GUARDED_BY(mu) = 0;

  // The context of the caller holding the connection; read by the progress handler, which runs
  // on that caller's thread. Only the holder touches it.
  const base::Context* current = nullptr;

  // Prepared statements by SQL text; only the holder touches them.
  std::unordered_map<std::string, sqlite3_stmt*, StringHash, std::equal_to<>> stmts;

  static int progress(void* arg) {
    auto* self = static_cast<Impl*>(arg);
    return self->current != nullptr && self->current->Done() ? 1 : 0;
  }
};

// ---- Row ----

int Row::ColumnCount() const { return sqlite3_column_count(stmt_); }

bool Row::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Row::Int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Row::Double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string_view Row::TextView(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

// ---- Conn ----

base::Result<sqlite3_stmt*> Conn::prepare(std::string_view sql) {
  auto& stmts = db_.impl_->stmts;
  if (auto it = stmts.find(sql); it != stmts.end()) return it->second;
  sqlite3_stmt* stmt = VX_TRY(prepareUncached(sql));
  stmts.emplace(std::string(sql), stmt);
  return stmt;
}

base::Result<sqlite3_stmt*> Conn::prepareUncached(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return base::Error("statement too long");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_.sql_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return sqliteError(db_.sql_);
  if (stmt == nullptr) return base::Error("empty statement");
  for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
      sqlite3_finalize(stmt);
      return base::Error("more than one statement in one call");
    }
  }
  return stmt;
}

base::Error Conn::stepError(int rc) {
  if ((rc & 0xff) == SQLITE_INTERRUPT && ctx_->Done()) {
    if (auto err = ctx_->Err()) return *err;
  }
  return sqliteError(db_.sql_);
}

base::Status Conn::run(sqlite3_stmt* stmt, Args args, const RowFn* fn, bool firstRowOnly,
                       bool* sawRow) {
  if (ctx_->Done()) return *ctx_->Err();

  const int want = sqlite3_bind_parameter_count(stmt);
  if (want != static_cast<int>(args.size())) {
    return base::Error(fmt::format("sql: expected {} arguments, got {}", want, args.size()));
  }
  int i = 1;
  for (const Arg& a : args) {
    int rc = SQLITE_OK;
    switch (a.kind()) {
      case Arg::Kind::Null:
        rc = sqlite3_bind_null(stmt, i);
        break;
      case Arg::Kind::Int:
        rc = sqlite3_bind_int64(stmt, i, a.Int());
        break;
      case Arg::Kind::Real:
        rc = sqlite3_bind_double(stmt, i, a.Real());
        break;
      case Arg::Kind::Text: {
        // A view may have no characters behind it; SQLite needs a non-null pointer for a text.
        const char* p = a.Text().data() != nullptr ? a.Text().data() : "";
        const std::size_t n = a.Text().size();
        // SQLite's text functions (substr in the full-text triggers, for one) read a value as a C
        // string. A text bound by its length alone is copied whole to put a NUL after it the
        // first time one of them reads it: one more copy of a big clip, beside the record. A
        // text that is followed by a NUL and holds none is bound as a C string, and read in place.
        if (a.Terminated() && n <= static_cast<std::size_t>(INT_MAX) &&
            std::memchr(p, '\0', n) == nullptr) {
          rc = sqlite3_bind_text(stmt, i, p, -1, SQLITE_STATIC);
        } else {
          rc = sqlite3_bind_text64(stmt, i, p, n, SQLITE_STATIC, SQLITE_UTF8);
        }
        break;
      }
    }
    if (rc != SQLITE_OK) {
      base::Error err = sqliteError(db_.sql_);
      sqlite3_clear_bindings(stmt);
      return err;
    }
    ++i;
  }

  base::Status result;
  bool rows = false;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      rows = true;
      if (fn != nullptr) {
        base::Status st = (*fn)(Row(stmt));
        if (!st) {
          result = std::move(st);
          break;
        }
      }
      if (firstRowOnly) break;
      continue;
    }
    if (rc == SQLITE_DONE) break;
    base::Error err = stepError(rc);
    result = rows ? err.Mark(ErrIteration) : err;
    break;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (sawRow != nullptr) *sawRow = rows;
  return result;
}

base::Result<ExecResult> Conn::Exec(std::string_view sql, Args args) {
  sqlite3_stmt* stmt = VX_TRY(prepare(sql));
  const sqlite3_int64 before = sqlite3_total_changes64(db_.sql_);
  VX_TRY(run(stmt, args, nullptr, false, nullptr));
  return ExecResult{sqlite3_changes64(db_.sql_), sqlite3_last_insert_rowid(db_.sql_),
                    sqlite3_total_changes64(db_.sql_) - before};
}

base::Status Conn::Query(std::string_view sql, Args args, const RowFn& fn) {
  sqlite3_stmt* stmt = VX_TRY(prepare(sql));
  return run(stmt, args, &fn, false, nullptr);
}

base::Status Conn::QueryRow(std::string_view sql, Args args, const RowFn& fn) {
  sqlite3_stmt* stmt = VX_TRY(prepare(sql));
  bool sawRow = false;
  VX_TRY(run(stmt, args, &fn, true, &sawRow));
  if (!sawRow) return ErrNoRows;
  return base::Ok();
}

base::Status Conn::QueryOnce(std::string_view sql, Args args, const RowFn& fn) {
  sqlite3_stmt* stmt = VX_TRY(prepareUncached(sql));
  base::Status st = run(stmt, args, &fn, false, nullptr);
  sqlite3_finalize(stmt);
  return st;
}

base::Result<ExecResult> Conn::ExecOnce(std::string_view sql, Args args) {
  sqlite3_stmt* stmt = VX_TRY(prepareUncached(sql));
  const sqlite3_int64 before = sqlite3_total_changes64(db_.sql_);
  base::Status st = run(stmt, args, nullptr, false, nullptr);
  sqlite3_finalize(stmt);
  VX_TRY(std::move(st));
  return ExecResult{sqlite3_changes64(db_.sql_), sqlite3_last_insert_rowid(db_.sql_),
                    sqlite3_total_changes64(db_.sql_) - before};
}

base::Status Conn::ExecScript(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    if (ctx_->Done()) return *ctx_->Err();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_.sql_, p, static_cast<int>(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) return sqliteError(db_.sql_);
    if (stmt == nullptr) break;  // only white space or comments were left
    for (;;) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) continue;
      break;
    }
    if (rc != SQLITE_DONE) {
      base::Error err = stepError(rc);
      sqlite3_finalize(stmt);
      return err;
    }
    sqlite3_finalize(stmt);
    p = tail;
  }
  return base::Ok();
}

base::Status Conn::ReadPrefixes(std::string_view table, std::string_view column,
                                std::span<const std::int64_t> rowids, std::size_t maxBytes,
                                const PrefixFn& fn) {
  if (rowids.empty()) return base::Ok();
  if (ctx_->Done()) return *ctx_->Err();
  const std::string tableName(table);
  const std::string columnName(column);
  // One handle moved from row to row: opening compiles a statement, moving only seeks.
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db_.sql_, "main", tableName.c_str(), columnName.c_str(), rowids[0], 0,
                        &blob) != SQLITE_OK) {
    base::Error err = sqliteError(db_.sql_);
    sqlite3_blob_close(blob);
    return err;
  }
  std::string buf;
  base::Status result;
  for (std::size_t i = 0; i < rowids.size(); ++i) {
    if (ctx_->Done()) {
      result = *ctx_->Err();
      break;
    }
    if (i > 0 && sqlite3_blob_reopen(blob, rowids[i]) != SQLITE_OK) {
      result = sqliteError(db_.sql_);
      break;
    }
    const auto size = static_cast<std::size_t>(sqlite3_blob_bytes(blob));
    buf.resize(std::min(size, maxBytes));
    if (!buf.empty() &&
        sqlite3_blob_read(blob, buf.data(), static_cast<int>(buf.size()), 0) != SQLITE_OK) {
      result = sqliteError(db_.sql_);
      break;
    }
    if (base::Status st = fn(rowids[i], buf, size); !st) {
      result = std::move(st);
      break;
    }
  }
  sqlite3_blob_close(blob);
  return result;
}

bool Conn::InTransaction() const { return sqlite3_get_autocommit(db_.sql_) == 0; }

base::Status Conn::Rollback() {
  if (!InTransaction()) return ErrTxDone;
  // A rollback is cleanup: it runs whatever the state of the caller's context.
  const base::Context* saved = ctx_;
  const base::Context* savedCurrent = db_.impl_->current;
  ctx_ = &backgroundContext();
  db_.impl_->current = nullptr;
  base::Result<ExecResult> r = Exec("ROLLBACK");
  ctx_ = saved;
  db_.impl_->current = savedCurrent;
  if (!r) return r.error();
  return base::Ok();
}

// ---- Database ----

Database::Database(sqlite3* sql, std::string path, std::shared_ptr<base::Logger> log)
    : sql_(sql), path_(std::move(path)), log_(std::move(log)), impl_(std::make_unique<Impl>()) {
  sqlite3_progress_handler(sql_, kProgressInterval, &Impl::progress, impl_.get());
}

Database::~Database() { closeHandle(); }

base::Result<std::unique_ptr<Database>> Database::openHandle(const std::string& path, int flags,
                                                             std::shared_ptr<base::Logger> log) {
  sqlite3* handle = nullptr;
  // The Database serialises all use of the connection itself, so SQLite's own mutex is off.
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = handle != nullptr ? sqliteError(handle) : base::Error(sqlite3_errstr(rc));
    sqlite3_close(handle);
    return err;
  }
  sqlite3_extended_result_codes(handle, 1);
  // Plans are made once per statement, whatever values are bound. Otherwise a statement whose
  // plan could depend on a bound value (one compared with the column of a partial index, as the
  // pin of a new clip is) is compiled again each time that value is bound: the clip insert,
  // triggers included, spent more time compiling than storing.
  sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  // Until Open has decided that the file may be written, closing must not checkpoint the
  // write-ahead log into it (a database of a newer version is never changed).
  sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return std::unique_ptr<Database>(new Database(handle, path, std::move(log)));
}

base::Result<std::unique_ptr<Database>> Database::Open(const std::string& path,
                                                       std::shared_ptr<base::Logger> log) {
  const std::string dir = base::DirName(path);
  if (auto st = base::MkdirAll(dir, 0700); !st) {
    return st.error().Wrap(fmt::format("database: create parent dir {}", base::Quote(dir)));
  }
  auto openError = [&](base::Error err) {
    return err.Wrap(fmt::format("database: open {}", base::Quote(path)));
  };
  if (auto st = createIfMissing(path); !st) return openError(st.error());
  repairLeftovers(path, *log);
  if (auto st = checkLength(path); !st) return openError(st.error());

  // The first read: the busy timeout, then the versions the file records. On a full disk the
  // shared-memory file cannot grow, and every connection fails at its first read; a connection
  // in exclusive locking mode keeps that index in its own memory instead, and can still read
  // (and write once space is back), at the price of keeping other processes out meanwhile.
  database::Condition condition = database::Condition::Writable;
  StoredVersions versions;
  auto firstRead = [&](bool exclusive) -> base::Result<std::unique_ptr<Database>> {
    auto db = VX_TRY(openHandle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, log));
    VX_TRY(db->WithConn(backgroundContext(), [&](Conn& c) -> base::Status {
      VX_TRY(c.ExecScript(kConnectionSettings[0]));
      if (exclusive) VX_TRY(c.ExecScript("PRAGMA locking_mode = EXCLUSIVE"));
      versions = VX_TRY(storedVersions(c));
      return base::Ok();
    }));
    return db;
  };
  // Two processes opening the same new file (two displays' instances started together) can meet
  // where SQLite refuses at once instead of waiting: the first read, or the switch to the
  // write-ahead log. Such a step is tried again for a few seconds; only SQLite's own answer can
  // say when the other process is done, so the retry sleeps between tries.
  auto whileBusy = [](auto step) {
    const auto deadline = std::chrono::steady_clock::now() + kOpenBusyPatience;
    for (;;) {
      auto result = step();
      if (result || !result.error().Is(ErrBusy) || std::chrono::steady_clock::now() >= deadline) {
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  auto first = whileBusy([&] { return firstRead(false); });
  if (!first && first.error().Is(ErrDiskFull) && !usedByAnotherProcess(path)) {
    log->Warn("database: disk full; opening without a shared-memory file", {{"path", path}});
    first = firstRead(true);
    condition = database::Condition::DiskFull;
  }
  if (!first) return openError(first.error());
  std::unique_ptr<Database> db = std::move(*first);
  if (sqlite3_db_readonly(db->sql_, "main") == 1) condition = database::Condition::ReadOnly;

  if (versions.userVersion > KnownSchemaVersion() ||
      versions.newestMigration > KnownSchemaVersion()) {
    // Opened again read-only: nothing this program does can change the file.
    db.reset();
    db = VX_TRY_WRAP(OpenReadOnly(path, log), "database: reopen read-only");
    db->condition_ = database::Condition::NewerVersion;
    log->Warn("database is not writable",
              {{"path", path},
               {"reason", ConditionText(db->condition_)},
               {"schema_version", std::max(versions.userVersion, versions.newestMigration)},
               {"known_version", KnownSchemaVersion()}});
    return db;
  }

  {
    base::Status st = whileBusy([&] {
      return db->WithConn(backgroundContext(), [](Conn& c) -> base::Status {
        for (std::string_view pragma : std::span(kConnectionSettings).subspan(1)) {
          VX_TRY(c.ExecScript(pragma));
        }
        return base::Ok();
      });
    });
    if (!st) return openError(st.error());
  }

  if (auto st = db->verifyPragmas(); !st) {
    return st.error().Wrap("database: pragma verification failed");
  }

  sqlite3_db_config(db->sql_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  // The log and the shared-memory file stay after the last connection closes (emptied): a
  // later start then finds the shared memory already allocated and can read the history even
  // on a disk that has filled up meanwhile.
  int persist = 1;
  sqlite3_file_control(db->sql_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);

  if (condition == database::Condition::Writable) {
    if (auto free = freeBytes(path); free && *free < kMinFreeBytes)
      condition = database::Condition::DiskFull;
  }

  if (auto st = Migrator(*db, log).migrate(); !st) {
    return st.error().Wrap("database: migrations failed");
  }
  if (condition == database::Condition::Writable && versions.userVersion != KnownSchemaVersion()) {
    // Lets a later version see which schema this one left (best effort: a full disk or a
    // read-only file are told apart above).
    (void)db->Exec(backgroundContext(),
                   fmt::format("PRAGMA user_version = {}", KnownSchemaVersion()));
  }

  db->condition_ = condition;
  if (condition == database::Condition::Writable) {
    log->Info("database ready", {{"path", path}});
  } else {
    log->Warn("database is not writable", {{"path", path}, {"reason", ConditionText(condition)}});
  }
  return db;
}

base::Result<std::unique_ptr<Database>> Database::OpenReadOnly(const std::string& path,
                                                               std::shared_ptr<base::Logger> log) {
  auto openError = [&](base::Error err) {
    return err.Wrap(fmt::format("database: open {}", base::Quote(path)));
  };
  if (auto st = checkLength(path); !st) return openError(st.error());
  // The first read tells whether the file is a database at all.
  auto firstRead = [&](int flags, bool exclusive) -> base::Result<std::unique_ptr<Database>> {
    auto db = VX_TRY(openHandle(path, flags, log));
    VX_TRY(db->WithConn(backgroundContext(), [&](Conn& c) -> base::Status {
      VX_TRY(c.ExecScript("PRAGMA busy_timeout = 5000"));
      if (exclusive) VX_TRY(c.ExecScript("PRAGMA locking_mode = EXCLUSIVE"));
      return c.ExecScript("SELECT count(*) FROM sqlite_schema");
    }));
    return db;
  };
  auto db = firstRead(SQLITE_OPEN_READONLY, false);
  if (!db && db.error().Is(ErrDiskFull) && !usedByAnotherProcess(path)) {
    // A full disk leaves no room for the shared-memory file; see Open. Nothing is written: the
    // connection only reads, and closes without a checkpoint.
    db = firstRead(SQLITE_OPEN_READWRITE, true);
  }
  if (!db) return openError(db.error());
  (*db)->condition_ = database::Condition::ReadOnly;
  log->Debug("database opened read-only", {{"path", path}});
  return db;
}

base::Status Database::verifyPragmas() {
  struct Expectation {
    std::string_view name;
    std::string_view want;
  };
  constexpr Expectation checks[] = {
      {"journal_mode", "wal"}, {"foreign_keys", "1"}, {"secure_delete", "1"}};
  for (const auto& check : checks) {
    std::string value;
    const std::string sql = fmt::format("PRAGMA {}", check.name);
    base::Status st = QueryRow(backgroundContext(), sql, {}, [&](const Row& row) {
      value = row.Text(0);
      return base::Ok();
    });
    if (!st) return st.error().Wrap(fmt::format("query PRAGMA {}", check.name));
    if (value != check.want) {
      return base::Error(fmt::format("PRAGMA {} = {}, want {}", check.name, base::Quote(value),
                                     base::Quote(check.want)));
    }
    log_->Debug("pragma verified", {{"name", check.name}, {"value", value}});
  }
  return base::Ok();
}

base::Status Database::acquire(const base::Context& ctx) {
  if (ctx.Done()) return *ctx.Err();
  base::UniqueLock lock(impl_->mu);
  if (impl_->closed) return ErrClosed;
  if (!impl_->busy && impl_->waiting.empty()) {
    impl_->busy = true;
    impl_->current = &ctx;
    return base::Ok();
  }
  const std::uint64_t ticket = impl_->nextTicket++;
  impl_->waiting.push_back(ticket);
  // Written without the lock, the place in the queue kept; the loop below looks again.
  lock.unlock();
  log_->Debug("database: waiting for the connection");
  lock.lock();
  auto leave = [&] {
    impl_->mu.AssertHeld();
    std::erase(impl_->waiting, ticket);
    // The next in the queue may be first now.
    impl_->cv.notify_all();
  };
  for (;;) {
    bool turn = base::WaitUntil(ctx, impl_->cv, lock, [&] {
      impl_->mu.AssertHeld();
      return impl_->closed || (!impl_->busy && impl_->waiting.front() == ticket);
    });
    if (impl_->closed) {
      leave();
      return ErrClosed;
    }
    if (turn) break;
    // WaitUntil gives the lock up for a moment before it returns, so the turn may have passed
    // although this context still runs: wait again.
    if (auto err = ctx.Err()) {
      leave();
      return *err;
    }
  }
  impl_->waiting.pop_front();
  impl_->busy = true;
  impl_->current = &ctx;
  return base::Ok();
}

void Database::release(bool use) {
  {
    base::MutexLock g(impl_->mu);
    impl_->busy = false;
    impl_->current = nullptr;
  }
  // Every waiter looks again: one whose context has ended leaves without taking the connection,
  // so waking only one could strand the others.
  impl_->cv.notify_all();
  // What the statements took (the pages of a big value, the full-text index's work on a big
  // text, a merge of its segments) is given back once the database has been left alone.
  if (use) base::GiveBackSoon();
}

base::Status Database::WithConn(const base::Context& ctx,
                                const std::function<base::Status(Conn&)>& fn) {
  VX_TRY(acquire(ctx));
  Conn conn(*this, ctx);
  base::Status st = fn(conn);
  release();
  return st;
}

base::Result<ExecResult> Database::Exec(const base::Context& ctx, std::string_view sql, Args args) {
  VX_TRY(acquire(ctx));
  Conn conn(*this, ctx);
  const std::size_t bytes = boundTextBytes(args);
  const bool big = bytes > kCheckpointAfterBytes && sqlite3_get_autocommit(sql_) != 0;
  // Not bound to the caller's context: the usual cache size must come back whatever happens.
  if (big) sqlite3_exec(sql_, kBigWriteCacheSize, nullptr, nullptr, nullptr);
  base::Result<ExecResult> r = conn.Exec(sql, args);
  if (big) sqlite3_exec(sql_, kCacheSize, nullptr, nullptr, nullptr);
  if (r && big) {
    // Best effort: a reader in another process may hold the log; the next big write tries again.
    if (auto cp = conn.Exec("PRAGMA wal_checkpoint(TRUNCATE)"); !cp) {
      log_->Debug("checkpoint after a large write failed",
                  {{"bytes", bytes}, {"error", cp.error()}});
    } else {
      log_->Debug("checkpoint after a large write", {{"bytes", bytes}});
    }
  }
  release();
  return r;
}

base::Status Database::Query(const base::Context& ctx, std::string_view sql, Args args,
                             const RowFn& fn) {
  VX_TRY(acquire(ctx));
  Conn conn(*this, ctx);
  base::Status st = conn.Query(sql, args, fn);
  release();
  return st;
}

base::Status Database::QueryRow(const base::Context& ctx, std::string_view sql, Args args,
                                const RowFn& fn) {
  VX_TRY(acquire(ctx));
  Conn conn(*this, ctx);
  base::Status st = conn.QueryRow(sql, args, fn);
  release();
  return st;
}

base::Status Database::Transaction(const base::Context& ctx,
                                   const std::function<base::Status(Conn&)>& fn) {
  return WithConn(ctx, [&](Conn& conn) -> base::Status {
    if (auto r = conn.Exec("BEGIN"); !r) return r.error().Wrap("begin transaction");
    base::Status st = fn(conn);
    if (st) {
      auto r = conn.Exec("COMMIT");
      if (r) return base::Ok();
      st = r.error().Wrap("commit transaction");
    }
    if (auto rb = conn.Rollback(); !rb && !rb.error().Is(ErrTxDone)) {
      log_->Error("transaction rollback failed", {{"error", rb.error()}});
    }
    return st;
  });
}

base::Status Database::ReleaseMemory(const base::Context& ctx) {
  VX_TRY(acquire(ctx));
  sqlite3_db_release_memory(sql_);
  // Not a use: the give-back must not ask for another one.
  release(false);
  return base::Ok();
}

void Database::closeHandle() {
  if (sql_ == nullptr) return;
  for (auto& [text, stmt] : impl_->stmts) sqlite3_finalize(stmt);
  impl_->stmts.clear();
  sqlite3_close_v2(sql_);
  sql_ = nullptr;
}

base::Status Database::Close() {
  {
    base::MutexLock g(impl_->mu);
    if (impl_->closed) return base::Ok();
  }
  log_->Info("database closing", {{"path", path_}});
  VX_TRY(acquire(backgroundContext()));
  for (auto& [text, stmt] : impl_->stmts) sqlite3_finalize(stmt);
  impl_->stmts.clear();
  int rc = sqlite3_close(sql_);
  base::Status result;
  if (rc != SQLITE_OK) {
    result = sqliteError(sql_).Wrap("database: close");
    sqlite3_close_v2(sql_);
  }
  sql_ = nullptr;
  {
    base::MutexLock g(impl_->mu);
    impl_->closed = true;
    impl_->busy = false;
    impl_->current = nullptr;
  }
  impl_->cv.notify_all();
  return result;
}

}  // namespace vellumix::database
