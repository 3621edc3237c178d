#pragma once
// Database: the application's one SQLite database file and its one connection.
//
// Open creates the file's directory when needed (a new file gets mode 0600; an existing file's
// mode is never changed), opens the connection with fixed settings (busy timeout 5000 ms, 32 MiB
// page cache, foreign keys on, write-ahead log limited to 4 MiB once checkpointed, synchronous
// NORMAL), verifies the journal mode and foreign keys, checks that the file is whole and brings
// the schema up to date (see migrations.h). A history that can be read but not written opens all
// the same, and says why through Condition(): a file the user made read-only, a full disk, or a
// schema written by a newer version of the program (then the file is opened read-only and never
// changed). The write-ahead and shared-memory files stay beside the database after Close, so that
// a later start can read the history even when the disk has filled up in between; one that this
// program left behind and can no longer write (made while the database was read-only) is repaired
// at the next Open when no other process uses the database. The history repository
// and the settings store run every statement through the small API below. A single statement
// (Exec) that binds more than 4 MiB of text is followed by a checkpoint that empties the
// write-ahead file, and the page cache's unused pages are given back to the system.
//
// One connection serves the whole process. A caller waits for it only until its Context ends
// (the call then fails with the context's error), and a statement that is running when the
// caller's context ends is interrupted and fails the same way. A caller that finds the connection
// taken, or others already waiting for it, logs DEBUG "database: waiting for the connection" and
// waits its turn: callers get the connection in the order they asked for it, so one running
// statement after statement cannot keep it from another for longer than one statement. Prepared
// statements are cached per SQL text, so SQL is always constant text with `?` parameters bound from
// Arg values; never build SQL from data.
//
// Rows are handed to a callback while the connection is held and must be copied into values
// there: a Row and the text views it gives are valid only during the callback.
//
// THREAD-SAFETY: every member may be called from any thread; the Database serialises them. A
// Conn (inside Transaction) belongs to the thread running the transaction's function.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vellumix::database {

// The not-found error: a single-row query found no row. Callers recognise it with
// err.Is(database::ErrNoRows) through any wrapping.
inline constexpr base::ErrorKind ErrNoRows{"no such row"};
// Any call after Close (or on a Database whose Open failed half-way).
inline constexpr base::ErrorKind ErrClosed{"sql: database is closed"};
// Marks (without changing its text) an error that ended a query after it had returned rows, so
// that a caller can tell a failure while iterating from a failure of the query itself.
inline constexpr base::ErrorKind ErrIteration{"sql: error while iterating rows"};
// Marks (without changing their text) SQLite's errors by what a user can do about them, so that
// callers can tell "the disk is full" or "the file cannot be written" from any other failure
// through every wrapping: SQLITE_READONLY (and its extended codes), SQLITE_FULL, and
// SQLITE_CORRUPT / SQLITE_NOTADB.
inline constexpr base::ErrorKind ErrReadOnly{"database: attempt to write a readonly database"};
inline constexpr base::ErrorKind ErrDiskFull{"database: disk is full"};
inline constexpr base::ErrorKind ErrDamaged{"database: file is damaged"};
// SQLITE_BUSY that the busy timeout did not wait out: SQLite answers at once where waiting could
// deadlock (two connections of a new file turning on the write-ahead log at the same moment).
inline constexpr base::ErrorKind ErrBusy{"database is locked"};
// Conn::Rollback with no transaction open (SQLite ended it already, or it was committed).
inline constexpr base::ErrorKind ErrTxDone{
    "sql: transaction has already been committed or rolled back"};

// One bound parameter. Text is bound by reference: the viewed characters must live until the
// call that takes the Arg returns (temporaries in the argument list do). A text given as a
// std::string or a C string is known to have a NUL after its characters, which spares SQLite a
// copy of a big value (see Conn).
class Arg {
 public:
  enum class Kind { Null, Int, Real, Text };

  Arg(std::nullptr_t) : kind_(Kind::Null) {}                // NOLINT(google-explicit-constructor)
  Arg(bool v) : kind_(Kind::Int), int_(v ? 1 : 0) {}        // NOLINT
  Arg(int v) : kind_(Kind::Int), int_(v) {}                 // NOLINT
  Arg(long v) : kind_(Kind::Int), int_(v) {}                // NOLINT
  Arg(long long v) : kind_(Kind::Int), int_(v) {}           // NOLINT
  Arg(double v) : kind_(Kind::Real), real_(v) {}            // NOLINT
  Arg(std::string_view v) : kind_(Kind::Text), text_(v) {}  // NOLINT
  Arg(const std::string& v) : kind_(Kind::Text), text_(v), terminated_(true) {}  // NOLINT
  Arg(const char* v) : kind_(Kind::Text), text_(v), terminated_(true) {}         // NOLINT

  Kind kind() const { return kind_; }
  std::int64_t Int() const { return int_; }
  double Real() const { return real_; }
  std::string_view Text() const { return text_; }
  // True when a NUL follows the text's characters.
  bool Terminated() const { return terminated_; }

 private:
  Kind kind_;
  std::int64_t int_ = 0;
  double real_ = 0;
  std::string_view text_;
  bool terminated_ = false;
};

using Args = std::initializer_list<Arg>;

// The current row of a query, valid only inside the row callback. Columns count from 0. Values
// are converted the way SQLite converts them (NULL reads as 0 or the empty text).
class Row {
 public:
  int ColumnCount() const;
  bool IsNull(int col) const;
  std::int64_t Int64(int col) const;
  double Double(int col) const;
  // A view of the column's bytes (which may hold NUL); valid until the callback returns.
  std::string_view TextView(int col) const;
  std::string Text(int col) const { return std::string(TextView(col)); }

 private:
  friend class Conn;
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_;
};

// Called once per row; an error stops the query and is returned from it unchanged.
using RowFn = std::function<base::Status(const Row&)>;

// Called once per row of Conn::ReadPrefixes with the row id, the value's first bytes (valid only
// during the call) and the value's whole size in bytes.
using PrefixFn =
    std::function<base::Status(std::int64_t rowid, std::string_view prefix, std::size_t size)>;

struct ExecResult {
  std::int64_t rowsAffected = 0;  // rows changed by this statement (sqlite3_changes)
  std::int64_t lastInsertId = 0;  // rowid of the last inserted row on this connection
  // Rows changed by the statement and by all it set off (triggers, a virtual table's own tables).
  std::int64_t totalChanges = 0;
};

class Database;

// What keeps an opened history from being written (it can still be read).
enum class Condition {
  Writable,
  ReadOnly,      // the file (or its directory) cannot be written by this user
  DiskFull,      // no space left on the file system that holds it
  NewerVersion,  // its schema comes from a newer version of the program: opened read-only
};

// A short text for logs and messages: "writable", "read-only", "disk full", "newer version".
std::string_view ConditionText(Condition c);

// The newest schema version this program knows (the last migration's); Open records it in
// PRAGMA user_version, and a database whose user_version or recorded migrations go beyond it
// comes from a newer version.
int KnownSchemaVersion();

// Moves a database that cannot be used out of the way, with its write-ahead and shared-memory
// files: <path> becomes <path>.damaged-<UTC time as YYYYMMDD-HHMMSS> (and <that>-wal, <that>-shm),
// so that a new history can be started while the old file is kept for recovery. Returns the new
// path of the database file. Errors: "database: move aside %q: %w", and "database: move aside
// %q: in use by another process" while another process has it open (nothing is moved). Logs
// WARN "database: damaged file moved aside" with path and to.
base::Result<std::string> MoveAside(const std::string& path, std::shared_ptr<base::Logger> log);

// The connection while one caller holds it (inside Database::Transaction). Every statement runs
// under the context that acquired it.
class Conn {
 public:
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one statement to completion.
  base::Result<ExecResult> Exec(std::string_view sql, Args args = {});
  // Runs one query, calling `fn` for each row in order.
  base::Status Query(std::string_view sql, Args args, const RowFn& fn);
  // Runs one query and calls `fn` for its first row only; no row gives ErrNoRows.
  base::Status QueryRow(std::string_view sql, Args args, const RowFn& fn);
  // Runs a batch of statements without parameters (not cached), in order, stopping at the first
  // failure.
  base::Status ExecScript(std::string_view sql);

  // As Query and Exec, but the statement is prepared for this call alone and not cached: for SQL
  // naming tables that come and go (the full-text index's partitions), whose statements would
  // otherwise stay in the cache after their table is gone.
  base::Status QueryOnce(std::string_view sql, Args args, const RowFn& fn);
  base::Result<ExecResult> ExecOnce(std::string_view sql, Args args = {});
  // Reads up to `maxBytes` leading bytes of the TEXT or BLOB value in `column` of `table` for each
  // of `rowids`, in order, through incremental blob I/O: SQLite reads only the pages those bytes
  // lie on, however long the value, where a query would load it whole. `table` and `column` are
  // names fixed in code, never data. A missing row fails with SQLite's message; an error of `fn`
  // stops the reading and is returned unchanged.
  base::Status ReadPrefixes(std::string_view table, std::string_view column,
                            std::span<const std::int64_t> rowids, std::size_t maxBytes,
                            const PrefixFn& fn);
  // True while a transaction is open on the connection (SQLite may end one by itself on some
  // errors, after which there is nothing to roll back).
  bool InTransaction() const;
  // Rolls back the open transaction whatever the state of the context (cleanup is never skipped
  // because a deadline passed). ErrTxDone when no transaction is open.
  base::Status Rollback();

 private:
  friend class Database;
  Conn(Database& db, const base::Context& ctx) : db_(db), ctx_(&ctx) {}
  base::Result<sqlite3_stmt*> prepare(std::string_view sql);
  base::Result<sqlite3_stmt*> prepareUncached(std::string_view sql);
  base::Status run(sqlite3_stmt* stmt, Args args, const RowFn* fn, bool firstRowOnly, bool* sawRow);
  base::Error stepError(int rc);

  Database& db_;
  const base::Context* ctx_;
};

class Database {
 public:
  // Opens (creating when absent) the database at `path` and migrates it. On error nothing stays
  // open. Errors: "database: create parent dir %q: %w", "database: open %q: %w",
  // "database: pragma verification failed: %w", "database: migrations failed: %w". A damaged
  // file fails with an error marked ErrDamaged ("database: open %q: the file is damaged: ...").
  // Logs INFO "database ready" with path, or, when the history cannot be written, WARN
  // "database is not writable" with path and reason (ConditionText).
  static base::Result<std::unique_ptr<Database>> Open(const std::string& path,
                                                      std::shared_ptr<base::Logger> log);

  // Opens an existing database for reading only, beside a running instance that may be writing
  // it (the write-ahead log lets both work): no directory, file, permission or schema is created
  // or changed. Error: "database: open %q: %w" (also when the file does not exist).
  // Logs DEBUG "database opened read-only" with path.
  static base::Result<std::unique_ptr<Database>> OpenReadOnly(const std::string& path,
                                                              std::shared_ptr<base::Logger> log);

  // Closes without logging if Close was not called.
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Logs INFO "database closing" with path and closes the connection, waiting for a caller that
  // holds it. Error: "database: close: %w". Every later call fails with ErrClosed.
  base::Status Close();

  // Gives the page cache's unused pages back to the system; the program's memory give-back
  // (base/memory.h) calls it. Not a use of the connection: every other call, as it lets go of
  // the connection, asks for a give-back after the coming quiet spell (base::GiveBackSoon).
  // Fails only when `ctx` ends while waiting, or with ErrClosed.
  base::Status ReleaseMemory(const base::Context& ctx);

  // The path given to Open.
  const std::string& Path() const { return path_; }

  // Whether the history could be written when it was opened, and if not, why.
  database::Condition Condition() const { return condition_; }

  // The single-statement operations each take the connection for one statement (see Conn).
  base::Result<ExecResult> Exec(const base::Context& ctx, std::string_view sql, Args args = {});
  base::Status Query(const base::Context& ctx, std::string_view sql, Args args, const RowFn& fn);
  base::Status QueryRow(const base::Context& ctx, std::string_view sql, Args args, const RowFn& fn);

  // Holds the connection for the whole of `fn`, inside BEGIN ... COMMIT. When `fn` fails, or the
  // commit fails, the transaction is rolled back and that error returned. Errors of the frame:
  // "begin transaction: %w", "commit transaction: %w". A failed rollback (other than one of a
  // transaction SQLite already ended) is logged at ERROR "transaction rollback failed" with error.
  base::Status Transaction(const base::Context& ctx, const std::function<base::Status(Conn&)>& fn);

  // Runs `fn` with the connection held and no transaction of its own (for a caller that frames
  // its own, such as the migration runner).
  base::Status WithConn(const base::Context& ctx, const std::function<base::Status(Conn&)>& fn);

 private:
  friend class Conn;
  struct Impl;

  Database(sqlite3* sql, std::string path, std::shared_ptr<base::Logger> log);
  static base::Result<std::unique_ptr<Database>> openHandle(const std::string& path, int flags,
                                                            std::shared_ptr<base::Logger> log);
  base::Status acquire(const base::Context& ctx);
  // Lets go of the connection; `use`: asks for a give-back of memory after it.
  void release(bool use = true);
  base::Status verifyPragmas();
  void closeHandle();

  sqlite3* sql_;
  std::string path_;
  std::shared_ptr<base::Logger> log_;
  database::Condition condition_ = database::Condition::Writable;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumix::database
