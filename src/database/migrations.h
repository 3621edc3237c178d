#pragma once
// The schema: the ordered list of migrations that Database::Open applies, each in a transaction
// of its own together with its record in schema_migrations.
//
// THREAD-SAFETY: constant data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace vellumix::database {

class Conn;

// Work that follows a migration in batches (see Migration::batches).
struct MigrationBatches {
  base::Result<std::int64_t> (*pending)(Conn& conn);
  base::Status (*step)(Conn& conn);
};

struct Migration {
  int version;
  std::string_view description;
  std::string_view sql;  // one or more statements, run as one batch
  // Empty, or a query whose single value is non-zero when this migration will take long on the
  // database at hand; the runner then logs INFO "migration may take a while" before it starts.
  std::string_view slowWhen = {};
  // Work that follows the migration in batches, each a transaction of its own, so that a big
  // history is not held in one transaction and an interrupted run goes on at the next Open:
  // `pending` gives the number of batches left (0 when done), `step` does the next one.
  const MigrationBatches* batches = nullptr;
};

// The full-text index covers this many leading characters of each text (1 MiB of plain ASCII
// text); a word that starts beyond them is not found by a search. The text itself is stored whole.
inline constexpr std::size_t kIndexedPrefixChars = 1048576;

// Created before any migration runs; not itself a migration.
inline constexpr std::string_view kSchemaMigrationsSQL =
    "CREATE TABLE IF NOT EXISTS schema_migrations ( version INTEGER PRIMARY KEY, description TEXT "
    "NOT NULL DEFAULT '', applied_at TEXT NOT NULL DEFAULT '' ) STRICT;";

// The migrations in the order they are applied; versions ascend.
std::span<const Migration> Migrations();

}  // namespace vellumix::database
