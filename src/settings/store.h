#pragma once
// Service: the settings store over the settings table, one row per key.
//
// Get falls back to the built-in default (domain::DefaultSettings) for a missing row, Set
// validates (domain::ValidateSetting) before it writes, and the integer readers never fail: they
// log a WARN line and use the given default. Every operation takes the caller's Context and
// hands it to the database; the store sets no deadline of its own and logs nothing for database
// failures (callers decide).
//
// The operations are virtual so that tests of callers can substitute failures.
//
// THREAD-SAFETY: no state of its own; every member may be called from any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "database/database.h"

namespace vellumix::settings {

class Service {
 public:
  // `db` must outlive the service. Checks nothing.
  Service(database::Database& db, std::shared_ptr<base::Logger> log);
  virtual ~Service() = default;

  // The stored value (also when empty); for a missing row the built-in default (logged at
  // DEBUG), or the empty text for a key without one. Error: "settings: get %q: %w".
  virtual base::Result<std::string> Get(const base::Context& ctx, std::string_view key);

  // Validates and upserts the row with updated_at = now (UTC, RFC 3339, whole seconds); logs INFO
  // "setting updated". The value is stored in domain::CheckSetting's form (an integer in plain
  // decimal: "+7000" is stored as "7000"). Errors: "settings: set %q=%q: %w" (validation; nothing
  // written, wraps domain::ErrInvalidSetting / ErrUnknownSetting as the rule does), "settings: set
  // %q: %w".
  virtual base::Status Set(const base::Context& ctx, std::string_view key, std::string_view value);

  // The built-in defaults overlaid with every stored row (stored keys without a default included).
  // Errors: "settings: get all: %w", "settings: get all: scan: %w",
  // "settings: get all: iterate: %w".
  virtual base::Result<std::map<std::string, std::string>> GetAll(const base::Context& ctx);

  // The key parsed as a decimal integer, or `def` (with a WARN line) when reading or parsing
  // fails. No range check.
  virtual std::int64_t GetInt(const base::Context& ctx, std::string_view key, std::int64_t def);

  // poll_interval_ms, 500 ms when below 100 or unreadable.
  virtual std::chrono::milliseconds GetPollInterval(const base::Context& ctx);

  // max_history, 5000 when 0 or less or unreadable.
  virtual std::int64_t GetMaxHistory(const base::Context& ctx);

 private:
  database::Database& db_;
  std::shared_ptr<base::Logger> log_;
};

}  // namespace vellumix::settings
