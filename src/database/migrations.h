#pragma once
// The schema: the ordered list of migrations that Database::Open applies, each in a transaction
// of its own together with its record in schema_migrations.
//
// THREAD-SAFETY: constant data.

#include <span>
#include <string_view>

namespace vellumix::database {

struct Migration {
  int version;
  std::string_view description;
  std::string_view sql;  // one or more statements, run as one batch
};

// Created before any migration runs; not itself a migration.
inline constexpr std::string_view kSchemaMigrationsSQL =
    "CREATE TABLE IF NOT EXISTS schema_migrations ( version INTEGER PRIMARY KEY, description TEXT "
    "NOT NULL DEFAULT '', applied_at TEXT NOT NULL DEFAULT '' ) STRICT;";

// The migrations in the order they are applied; versions ascend.
std::span<const Migration> Migrations();

}  // namespace vellumix::database
