#pragma once
// Service: the settings store over the settings table, one row per key, kept in memory.
//
// The first read loads every row in one query; from then on Get, GetAll and the integer readers
// are answered from memory without touching the database. Set validates
// (domain::CheckSetting), writes the row, and only once the write succeeded updates the memory
// copy and tells the listeners of a value that changed. Rows changed behind the store's back (a
// hand edit of the database while the program runs) are therefore not seen until the next start;
// the program's own writers all go through Set.
//
// Get falls back to the built-in default (domain::DefaultSettings) for a missing row, and the
// integer readers never fail: they log a WARN line and use the given default. The load takes the
// caller's Context and hands it to the database (a load that fails is tried again by the next
// read); the store sets no deadline of its own and logs nothing for database failures (callers
// decide).
//
// The operations are virtual so that tests of callers can substitute failures.
//
// THREAD-SAFETY: every member may be called from any thread. Reads take a short lock; writes are
// serialised among themselves (so that memory and the database agree on which of two writes of a
// key came last, and listeners hear of changes in that order). Listeners are called on the
// writing thread, after the write, with the write lock held but not the read lock: a listener may
// read the store but must not call Set, Subscribe or Unsubscribe; one that must reach the GUI
// posts there itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "database/database.h"

namespace vellumix::settings {

// Told of a key whose stored value changed, with the new value.
using Listener = std::function<void(std::string_view key, std::string_view value)>;

class Service {
 public:
  // `db` must outlive the service. Checks and reads nothing.
  Service(database::Database& db, std::shared_ptr<base::Logger> log);
  virtual ~Service() = default;

  // The stored value (also when empty); for a missing row the built-in default (logged at
  // DEBUG), or the empty text for a key without one. Error (loading only):
  // "settings: get "<key>": <cause>".
  virtual base::Result<std::string> Get(const base::Context& ctx, std::string_view key);

  // Validates and upserts the row with updated_at = now (UTC, RFC 3339, whole seconds); logs INFO
  // "setting updated". The value is stored in domain::CheckSetting's form (an integer in plain
  // decimal: "+7000" is stored as "7000"). Then the memory copy holds it, and when it differs
  // from the value before, every listener is told once. Errors: "settings: set "<key>"="<value>":
  // <rule broken>" (validation; nothing written, memory unchanged, wraps domain::ErrInvalidSetting
  // / ErrUnknownSetting as the rule does), "settings: set "<key>": <cause>" (memory unchanged).
  virtual base::Status Set(const base::Context& ctx, std::string_view key, std::string_view value);

  // The built-in defaults overlaid with every stored row (stored keys without a default included).
  // Errors (loading only): "settings: get all: <cause>", "settings: get all: iterate: <cause>".
  virtual base::Result<std::map<std::string, std::string>> GetAll(const base::Context& ctx);

  // The key parsed as a decimal integer, or `def` (with a WARN line) when reading or parsing
  // fails. No range check.
  virtual std::int64_t GetInt(const base::Context& ctx, std::string_view key, std::int64_t def);

  // poll_interval_ms, 500 ms when below 100 or unreadable.
  virtual std::chrono::milliseconds GetPollInterval(const base::Context& ctx);

  // max_history, 5000 when 0 or less or unreadable.
  virtual std::int64_t GetMaxHistory(const base::Context& ctx);

  // Adds a listener for changed values and returns its handle for Unsubscribe.
  std::uint64_t Subscribe(Listener listener);
  // Removes the listener; once it returns, the listener is not called again (a call running on
  // another thread is waited for). Unknown handles are ignored.
  void Unsubscribe(std::uint64_t handle);

 private:
  // Loads the stored rows unless they are in memory already. Error: the database's. REQUIRES(mu_).
  base::Status loadLocked(const base::Context& ctx);
  // The value of `key` once loaded: its row, else its built-in default (logged at DEBUG when
  // `logDefault`), else nothing. REQUIRES(mu_).
  std::optional<std::string> valueLocked(std::string_view key, bool logDefault) const;

  database::Database& db_;
  std::shared_ptr<base::Logger> log_;

  // Serialises Set (its database write, memory update and listener calls) and Unsubscribe, so
  // that a write is not overtaken by another and no listener runs after its Unsubscribe. Taken
  // before mu_.
  std::mutex writeMu_;
  // Guards the memory copy and the listeners.
  mutable std::mutex mu_;
  std::optional<std::map<std::string, std::string>> rows_;  // GUARDED_BY(mu_); empty until loaded
  std::map<std::uint64_t, Listener> listeners_;             // GUARDED_BY(mu_)
  std::uint64_t nextListener_ = 1;                          // GUARDED_BY(mu_)
};

}  // namespace vellumix::settings
