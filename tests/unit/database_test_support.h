#pragma once
// Helpers shared by the clip store's tests: a logger whose lines a test can read back, and a
// bare sqlite3 connection for looking at (or preparing) a database file behind the store's back.

#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"
#include "support/log_capture.h"

namespace vellumix::testing {

// The permission bits of a file (0 when it cannot be read).
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A plain connection to a database file, closed on destruction.
class RawDB {
 public:
  explicit RawDB(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDB() { sqlite3_close(db_); }
  RawDB(const RawDB&) = delete;
  RawDB& operator=(const RawDB&) = delete;

  // Runs statements; returns SQLite's error message, or "" on success.
  std::string Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
    std::string msg = err != nullptr ? err : "error";
    sqlite3_free(err);
    return msg;
  }

  // One column (the first by default) of every row, as text ("NULL" for a null).
  std::vector<std::string> Column(const std::string& sql, int col = 0) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      out.push_back(std::string("error: ") + sqlite3_errmsg(db_));
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(stmt, col);
      out.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(stmt);
    return out;
  }

  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace vellumix::testing
