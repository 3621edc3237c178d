#pragma once
// The migration runner used by Database::Open (private to the database component).
//
// THREAD-SAFETY: runs on the start-up path before any other caller in this process exists;
// other processes (instances of other displays) may migrate the same file at the same moment.

#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/logger.h"
#include "database/database.h"
#include "database/migrations.h"

namespace vellumix::database {

class Migrator {
 public:
  Migrator(Database& db, std::shared_ptr<base::Logger> log,
           std::span<const Migration> migrations = Migrations())
      : db_(db), log_(std::move(log)), migrations_(migrations) {}

  // Creates schema_migrations when missing and applies, in order, every migration whose version
  // is not recorded there, then runs the pending batches of every migration that has them (INFO
  // "migration continues in batches" with version, description and batches before the first,
  // INFO "migration batches done" with version, description, batches and elapsed after the
  // last). Stops at the first failure.
  base::Status migrate();

 private:
  base::Status bootstrap();
  base::Result<std::vector<int>> appliedVersions();
  // False when another process applied the migration since appliedVersions() looked.
  base::Result<bool> apply(const Migration& m);
  bool isSlow(const Migration& m);
  // Runs the migration's batches still pending (see Migration::batches), each in a transaction.
  base::Status runBatches(const Migration& m);

  Database& db_;
  std::shared_ptr<base::Logger> log_;
  std::span<const Migration> migrations_;
};

// The current UTC time in RFC 3339 form with whole seconds and "Z" (2026-12-14T13:07:45Z).
std::string nowRFC3339();

}  // namespace vellumix::database
