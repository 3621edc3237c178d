/*
 * Answers settings reads from a memory copy of the settings table and writes changes through to
 * the database. Each read takes mu_, makes sure loadLocked has filled rows_, and falls back to the
 * built-in defaults for missing rows. Set holds writeMu_ through its listener calls but takes mu_
 * only in two short stretches, so reads can go on during the database write. The lock order is
 * writeMu_, then mu_.
 */
#include "settings/store.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "base/time_text.h"
#include "domain/settings_rules.h"

namespace vellumix::settings {

namespace {

constexpr std::int64_t kDefaultPollIntervalMs = 500;
constexpr std::int64_t kMinPollIntervalMs = 100;
constexpr std::int64_t kDefaultMaxHistory = 5000;

}  // namespace

Service::Service(database::Database& db, std::shared_ptr<base::Logger> log)
    : db_(db), log_(std::move(log)) {}

base::Status Service::loadLocked(const base::Context& ctx) {
  if (rows_) return base::Ok();
  // Filled aside and moved into rows_ only after the whole query succeeded, so a failure halfway
  // leaves rows_ empty and the next read loads again instead of relying on part of the table.
  std::map<std::string, std::string> loaded;
  VX_TRY(db_.Query(ctx, "SELECT key, value FROM settings", {}, [&](const database::Row& row) {
    loaded[row.Text(0)] = row.Text(1);
    return base::Ok();
  }));
  rows_ = std::move(loaded);
  return base::Ok();
}

// Dereferences rows_ unchecked, so loadLocked must have succeeded first under the same lock. A row
// with empty text is returned as it is; the default applies only when the row is missing.
std::optional<std::string> Service::valueLocked(std::string_view key, bool logDefault) const {
  if (auto it = rows_->find(std::string(key)); it != rows_->end()) return it->second;
  const auto& defaults = domain::DefaultSettings();
  auto it = defaults.find(std::string(key));
  if (it == defaults.end()) return std::nullopt;
  if (logDefault) {
    log_->Debug("settings: key not in DB, using default", {{"key", key}, {"default", it->second}});
  }
  return it->second;
}

base::Result<std::string> Service::Get(const base::Context& ctx, std::string_view key) {
  std::lock_guard<std::mutex> g(mu_);
  if (base::Status st = loadLocked(ctx); !st) {
    return st.error().Wrap(fmt::format("settings: get {}", base::Quote(key)));
  }
  return valueLocked(key, true).value_or(std::string());
}

base::Status Service::Set(const base::Context& ctx, std::string_view key, std::string_view value) {
  auto stored = domain::CheckSetting(key, value);
  if (!stored) {
    return stored.error().error.Wrap(
        fmt::format("settings: set {}={}", base::Quote(key), base::Quote(value)));
  }
  std::lock_guard<std::mutex> write(writeMu_);
  // The value read before the write, to tell whether this changes it. When it cannot be read,
  // the change is announced all the same.
  std::optional<std::string> before;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Compares with what Get would return, so storing a key's built-in default for the first time
    // adds a row but tells no listener.
    if (loadLocked(ctx)) before = valueLocked(key, false).value_or(std::string());
  }
  const std::string now = base::NowUTC();
  auto r = db_.Exec(ctx,
                    "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                    "updated_at = excluded.updated_at",
                    {key, *stored, now});
  if (!r) return r.error().Wrap(fmt::format("settings: set {}", base::Quote(key)));
  log_->Info("setting updated", {{"key", key}, {"value", *stored}});

  // Copied under mu_ and called after its release: a listener that reads the store locks mu_
  // again, and std::mutex is not recursive.
  std::vector<Listener> tell;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Skipped while nothing is loaded: a map with just this key would count as loaded and hide the
    // other rows.
    if (rows_) (*rows_)[std::string(key)] = *stored;
    // When the load failed, `before` holds nothing and equals no text, so listeners are told. With
    // "7000" stored, setting "+7000" also gives "7000": the row is written but nobody is told.
    if (before == *stored) return base::Ok();
    for (const auto& [handle, listener] : listeners_) tell.push_back(listener);
  }
  for (const Listener& listener : tell) listener(key, *stored);
  return base::Ok();
}

base::Result<std::map<std::string, std::string>> Service::GetAll(const base::Context& ctx) {
  std::lock_guard<std::mutex> g(mu_);
  if (base::Status st = loadLocked(ctx); !st) {
    if (st.error().Is(database::ErrIteration)) return st.error().Wrap("settings: get all: iterate");
    return st.error().Wrap("settings: get all");
  }
  std::map<std::string, std::string> result = domain::DefaultSettings();
  for (const auto& [key, value] : *rows_) result[key] = value;
  return result;
}

std::int64_t Service::GetInt(const base::Context& ctx, std::string_view key, std::int64_t def) {
  auto raw = Get(ctx, key);
  if (!raw) {
    log_->Warn("settings: GetInt read failed, using default",
               {{"key", key}, {"default", static_cast<long long>(def)}, {"error", raw.error()}});
    return def;
  }
  auto n = domain::ParseSettingInt(*raw);
  if (!n) {
    log_->Warn("settings: GetInt parse failed, using default",
               {{"key", key},
                {"raw", *raw},
                {"default", static_cast<long long>(def)},
                {"error", n.error()}});
    return def;
  }
  return *n;
}

std::chrono::milliseconds Service::GetPollInterval(const base::Context& ctx) {
  std::int64_t n = GetInt(ctx, domain::kPollIntervalMs, kDefaultPollIntervalMs);
  // Replaced by the default, not raised to the minimum: 99 gives 500 ms, 100 stays 100.
  if (n < kMinPollIntervalMs) n = kDefaultPollIntervalMs;
  return std::chrono::milliseconds(n);
}

std::int64_t Service::GetMaxHistory(const base::Context& ctx) {
  std::int64_t n = GetInt(ctx, domain::kMaxHistory, kDefaultMaxHistory);
  if (n <= 0) n = kDefaultMaxHistory;
  return n;
}

std::uint64_t Service::Subscribe(Listener listener) {
  // Does not take writeMu_, so a listener added during a Set's database write still hears of that
  // change.
  std::lock_guard<std::mutex> g(mu_);
  const std::uint64_t handle = nextListener_++;
  listeners_.emplace(handle, std::move(listener));
  return handle;
}

void Service::Unsubscribe(std::uint64_t handle) {
  // Waits for a write whose listeners are being called.
  std::lock_guard<std::mutex> write(writeMu_);
  std::lock_guard<std::mutex> g(mu_);
  listeners_.erase(handle);
}

}  // namespace vellumix::settings
