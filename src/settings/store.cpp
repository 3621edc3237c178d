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

base::Result<std::string> Service::Get(const base::Context& ctx, std::string_view key) {
  std::string value;
  base::Status st = db_.QueryRow(ctx, "SELECT value FROM settings WHERE key = ?", {key},
                                 [&](const database::Row& row) {
                                   value = row.Text(0);
                                   return base::Ok();
                                 });
  if (st) return value;
  if (!st.error().Is(database::ErrNoRows)) {
    return st.error().Wrap(fmt::format("settings: get {}", base::Quote(key)));
  }
  const auto& defaults = domain::DefaultSettings();
  auto it = defaults.find(std::string(key));
  if (it == defaults.end()) return std::string();
  log_->Debug("settings: key not in DB, using default", {{"key", key}, {"default", it->second}});
  return it->second;
}

base::Status Service::Set(const base::Context& ctx, std::string_view key, std::string_view value) {
  auto stored = domain::CheckSetting(key, value);
  if (!stored) {
    return stored.error().error.Wrap(
        fmt::format("settings: set {}={}", base::Quote(key), base::Quote(value)));
  }
  const std::string now = base::NowUTC();
  auto r = db_.Exec(ctx,
                    "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                    "updated_at = excluded.updated_at",
                    {key, *stored, now});
  if (!r) return r.error().Wrap(fmt::format("settings: set {}", base::Quote(key)));
  log_->Info("setting updated", {{"key", key}, {"value", *stored}});
  return base::Ok();
}

base::Result<std::map<std::string, std::string>> Service::GetAll(const base::Context& ctx) {
  std::map<std::string, std::string> result = domain::DefaultSettings();
  base::Status st =
      db_.Query(ctx, "SELECT key, value FROM settings", {}, [&](const database::Row& row) {
        result[row.Text(0)] = row.Text(1);
        return base::Ok();
      });
  if (!st) {
    if (st.error().Is(database::ErrIteration)) return st.error().Wrap("settings: get all: iterate");
    return st.error().Wrap("settings: get all");
  }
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
  std::int64_t n = GetInt(ctx, "poll_interval_ms", kDefaultPollIntervalMs);
  if (n < kMinPollIntervalMs) n = kDefaultPollIntervalMs;
  return std::chrono::milliseconds(n);
}

std::int64_t Service::GetMaxHistory(const base::Context& ctx) {
  std::int64_t n = GetInt(ctx, "max_history", kDefaultMaxHistory);
  if (n <= 0) n = kDefaultMaxHistory;
  return n;
}

}  // namespace vellumix::settings
