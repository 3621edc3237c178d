#include "settings/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "domain/settings_rules.h"
#include "support/matchers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "unit/database_test_support.h"

namespace vellumix::settings {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using vellumix::testing::ErrorIs;
using vellumix::testing::ErrorMessage;
using vellumix::testing::IsOk;
using vellumix::testing::LogCapture;
using vellumix::testing::RawDB;
using vellumix::testing::TempDir;

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = database::Database::Open(path_, logs_.Logger());
    ASSERT_THAT(db, IsOk());
    db_ = std::move(*db);
    store_ = std::make_unique<Service>(*db_, logs_.Logger());
    logs_.Clear();
  }

  // Runs SQL beside the store, as a hand edit of the database would, then starts a new store, as
  // the next start of the program would: a store that has read the settings keeps them in memory
  // and does not see edits behind its back.
  void handEdit(const std::string& sql) {
    auto r = db_->Exec(ctx_, sql);
    ASSERT_THAT(r, IsOk());
    store_ = std::make_unique<Service>(*db_, logs_.Logger());
  }

  std::vector<std::string> rows() {
    std::vector<std::string> out;
    EXPECT_THAT(db_->Query(ctx_, "SELECT key || '=' || value FROM settings ORDER BY key", {},
                           [&](const database::Row& row) {
                             out.push_back(row.Text(0));
                             return base::Ok();
                           }),
                IsOk());
    return out;
  }

  TempDir dir_;
  LogCapture logs_;
  std::string path_ = dir_.File("vellumix.db");
  base::Context ctx_ = base::Context::Background();
  std::unique_ptr<database::Database> db_;
  std::unique_ptr<Service> store_;
};

TEST_F(SettingsStoreTest, GetReadsRowThenDefaultThenEmpty) {
  EXPECT_EQ(store_->Get(ctx_, "hotkey").value(), "ctrl+shift+v");
  EXPECT_THAT(logs_.Lines(), IsEmpty());

  handEdit("DELETE FROM settings WHERE key = 'hotkey'");
  EXPECT_EQ(store_->Get(ctx_, "hotkey").value(), "ctrl+shift+z");
  EXPECT_THAT(logs_.Matching({"level=DEBUG", "msg=\"settings: key not in DB, using default\"",
                              "key=hotkey", "default=ctrl+shift+z"}),
              SizeIs(1));

  EXPECT_EQ(store_->Get(ctx_, "auto_paste").value(), "false");
  EXPECT_EQ(store_->Get(ctx_, "popup_mouse_tracking").value(), "true");
  EXPECT_EQ(store_->Get(ctx_, "vim_navigation").value(), "false");

  // A stored empty value is a value; a key known nowhere reads as empty without error.
  handEdit("UPDATE settings SET value = '' WHERE key = 'theme'");
  EXPECT_EQ(store_->Get(ctx_, "theme").value(), "");
  EXPECT_EQ(store_->Get(ctx_, "no_such_key").value(), "");
}

TEST_F(SettingsStoreTest, SetValidatesThenUpsertsOneRow) {
  ASSERT_THAT(store_->Set(ctx_, "theme", "system"), IsOk());
  EXPECT_THAT(
      logs_.Matching({"level=INFO", "msg=\"setting updated\"", "key=theme", "value=system"}),
      SizeIs(1));
  ASSERT_THAT(store_->Set(ctx_, "auto_paste", "true"), IsOk());
  ASSERT_THAT(store_->Set(ctx_, "auto_paste", "false"), IsOk());
  EXPECT_THAT(rows(), ElementsAre("auto_paste=false", "database_path=", "hotkey=ctrl+shift+v",
                                  "max_history=5000", "poll_interval_ms=500", "start_on_boot=false",
                                  "theme=system"));

  std::string updated;
  ASSERT_THAT(db_->QueryRow(ctx_, "SELECT updated_at FROM settings WHERE key = 'theme'", {},
                            [&](const database::Row& r) {
                              updated = r.Text(0);
                              return base::Ok();
                            }),
              IsOk());
  EXPECT_THAT(updated,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
}

// updated_at is UTC: under a zone nine hours ahead it still reads the UTC time of the change.
TEST_F(SettingsStoreTest, UpdatedAtIsUTCUnderAnotherTimeZone) {
  vellumix::testing::ScopedEnv env;
  env.Set("TZ", "Asia/Tokyo");
  tzset();
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_THAT(store_->Set(ctx_, "theme", "light"), IsOk());
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  std::int64_t stored = 0;
  // SQLite reads the text, "Z" included, as a UTC time.
  ASSERT_THAT(db_->QueryRow(ctx_,
                            "SELECT CAST(strftime('%s', updated_at) AS INTEGER) FROM settings "
                            "WHERE key = 'theme'",
                            {},
                            [&](const database::Row& r) {
                              stored = r.Int64(0);
                              return base::Ok();
                            }),
              IsOk());
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, after);
  env.Set("TZ", std::nullopt);
  tzset();
}

// An integer is stored as the number it is, not as typed: every reader sees one spelling.
TEST_F(SettingsStoreTest, SetStoresIntegersInPlainDecimal) {
  struct Case {
    const char* key;
    const char* typed;
    const char* stored;
  };
  // "7" before "7000": the log is searched for parts of lines.
  for (const Case& c :
       {Case{"max_history", "0007", "7"}, Case{"max_history", "+7000", "7000"},
        Case{"poll_interval_ms", "+0250", "250"}, Case{"max_age_days", "-0", "0"}}) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.typed);
    ASSERT_THAT(store_->Set(ctx_, c.key, c.typed), IsOk());
    EXPECT_EQ(store_->Get(ctx_, c.key).value(), c.stored);
    EXPECT_THAT(logs_.Matching({"msg=\"setting updated\"", std::string("key=") + c.key,
                                std::string("value=") + c.stored}),
                SizeIs(1));
  }
}

TEST_F(SettingsStoreTest, SetRejectsInvalidValuesAndWritesNothing) {
  const auto before = rows();
  EXPECT_THAT(store_->Set(ctx_, "max_history", "0"),
              ErrorMessage("settings: set \"max_history\"=\"0\": settings: invalid value: \"0\": "
                           "max_history must be > 0"));
  EXPECT_THAT(store_->Set(ctx_, "max_history", "0"), ErrorIs(domain::ErrInvalidSetting));

  auto boolErr = store_->Set(ctx_, "auto_paste", "yes");
  EXPECT_THAT(boolErr, ErrorMessage("settings: set \"auto_paste\"=\"yes\": must be true or false"));
  EXPECT_FALSE(boolErr.error().Is(domain::ErrInvalidSetting));

  EXPECT_THAT(store_->Set(ctx_, "start_on_boot", "yes"), ErrorIs(domain::ErrInvalidSetting));
  EXPECT_THAT(store_->Set(ctx_, "colour", "red"),
              ErrorMessage("settings: set \"colour\"=\"red\": settings: unknown key: \"colour\""));
  EXPECT_THAT(store_->Set(ctx_, "colour", "red"), ErrorIs(domain::ErrUnknownSetting));

  EXPECT_EQ(rows(), before);
  EXPECT_THAT(logs_.Matching({"setting updated"}), IsEmpty());
}

TEST_F(SettingsStoreTest, GetAllOverlaysRowsOnTheDefaults) {
  handEdit("DELETE FROM settings");
  auto all = store_->GetAll(ctx_);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(*all, domain::DefaultSettings());

  handEdit("INSERT INTO settings (key, value) VALUES ('hotkey', 'alt+v'), ('extra', 'x')");
  all = store_->GetAll(ctx_);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->size(), domain::DefaultSettings().size() + 1);
  EXPECT_EQ(all->at("hotkey"), "alt+v");
  EXPECT_EQ(all->at("extra"), "x");
  EXPECT_EQ(all->at("vim_navigation"), "false");
}

TEST_F(SettingsStoreTest, IntegerReadersFallBackInsteadOfFailing) {
  EXPECT_EQ(store_->GetPollInterval(ctx_), 500ms);
  EXPECT_EQ(store_->GetMaxHistory(ctx_), 5000);

  handEdit("UPDATE settings SET value = '50' WHERE key = 'poll_interval_ms'");
  EXPECT_EQ(store_->GetPollInterval(ctx_), 500ms);
  handEdit("UPDATE settings SET value = '250' WHERE key = 'poll_interval_ms'");
  EXPECT_EQ(store_->GetPollInterval(ctx_), 250ms);

  handEdit("UPDATE settings SET value = 'lots' WHERE key = 'max_history'");
  EXPECT_EQ(store_->GetMaxHistory(ctx_), 5000);
  EXPECT_THAT(logs_.Matching({"level=WARN", "msg=\"settings: GetInt parse failed, using default\"",
                              "key=max_history", "raw=lots", "default=5000",
                              "error=\"\\\"lots\\\" is not a decimal number\""}),
              SizeIs(1));
  handEdit("UPDATE settings SET value = '-4' WHERE key = 'max_history'");
  EXPECT_EQ(store_->GetMaxHistory(ctx_), 5000);
  // No range check beyond the fallbacks.
  EXPECT_EQ(store_->GetInt(ctx_, "max_history", 1), -4);
  // A key stored nowhere reads as empty and so falls back through the parse failure.
  EXPECT_EQ(store_->GetInt(ctx_, "nothing", 42), 42);
}

TEST_F(SettingsStoreTest, ExpiredContextFailsReadsAndIntegerReadersFallBack) {
  auto [ctx, cancel] = base::Context::WithCancel(ctx_);
  cancel();
  EXPECT_THAT(store_->Get(ctx, "theme"), ErrorMessage("settings: get \"theme\": context canceled"));
  EXPECT_THAT(store_->Set(ctx, "theme", "light"),
              ErrorMessage("settings: set \"theme\": context canceled"));
  EXPECT_THAT(store_->GetAll(ctx), ErrorMessage("settings: get all: context canceled"));
  EXPECT_EQ(store_->GetMaxHistory(ctx), 5000);
  EXPECT_THAT(logs_.Matching({"level=WARN", "msg=\"settings: GetInt read failed, using default\"",
                              "key=max_history",
                              "error=\"settings: get \\\"max_history\\\": "
                              "context canceled\""}),
              SizeIs(1));
}

// A fresh database holds the rows the settings table says the schema seeds, and no other.
TEST_F(SettingsStoreTest, AFreshDatabaseHoldsTheTablesSeededRows) {
  std::vector<std::string> seeded;
  for (const domain::SettingInfo& info : domain::SettingTable()) {
    if (info.seeded != nullptr) seeded.push_back(std::string(info.key) + "=" + info.seeded);
  }
  std::sort(seeded.begin(), seeded.end());
  EXPECT_EQ(rows(), seeded);
}

// Once read, the settings are answered from memory: with the database closed under the store,
// reads still give the stored values, and a write that cannot reach the database changes nothing.
TEST_F(SettingsStoreTest, ReadsAfterTheFirstAreServedFromMemory) {
  ASSERT_THAT(store_->Set(ctx_, "theme", "light"), IsOk());
  ASSERT_THAT(store_->Get(ctx_, "hotkey"), IsOk());
  ASSERT_TRUE(db_->Close());

  EXPECT_EQ(store_->Get(ctx_, "theme").value(), "light");
  EXPECT_EQ(store_->Get(ctx_, "vim_navigation").value(), "false");
  EXPECT_EQ(store_->GetMaxHistory(ctx_), 5000);
  auto all = store_->GetAll(ctx_);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->at("theme"), "light");

  EXPECT_FALSE(store_->Set(ctx_, "theme", "dark"));
  EXPECT_EQ(store_->Get(ctx_, "theme").value(), "light");
}

// Listeners hear of every key whose value a write changed, once, and of nothing else: not of a
// value written again, of a refused one, of one the database did not take, nor after they left.
TEST_F(SettingsStoreTest, ListenersAreToldOncePerChangedKey) {
  std::vector<std::string> told;
  const std::uint64_t handle = store_->Subscribe([&](std::string_view key, std::string_view value) {
    told.push_back(std::string(key) + "=" + std::string(value));
  });
  struct Write {
    const char* key;
    const char* value;
  };
  for (const Write& w : {Write{"theme", "light"}, Write{"theme", "light"},
                         Write{"max_history", "+5000"},  // stored as the 5000 it holds already
                         Write{"auto_paste", "false"},   // no row yet: the default it reads as
                         Write{"vim_navigation", "true"}, Write{"max_history", "+7000"}}) {
    ASSERT_THAT(store_->Set(ctx_, w.key, w.value), IsOk()) << w.key << "=" << w.value;
  }
  EXPECT_FALSE(store_->Set(ctx_, "theme", "Dark"));
  EXPECT_THAT(told, ElementsAre("theme=light", "vim_navigation=true", "max_history=7000"));
  EXPECT_EQ(store_->Get(ctx_, "theme").value(), "light");

  store_->Unsubscribe(handle);
  ASSERT_THAT(store_->Set(ctx_, "theme", "system"), IsOk());
  EXPECT_EQ(told.size(), 3u);
}

}  // namespace
}  // namespace vellumix::settings
