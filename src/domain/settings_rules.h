#pragma once
// The settings: one typed table (SettingTable) of every key with its type, built-in default, seeded
// row, accepted values and texts, from which come the defaults, the rules a value must satisfy
// before the settings store writes it, the settings window's hints and the manual page's SETTINGS
// section (a test holds the page to the table).
//
// A refused value comes back as a SettingProblem: what is wrong as data (the fault, the limit, the
// choices, the rule in words) beside the error the store reports, so that a window says it in
// its own words without taking the error text apart.
//
// THREAD-SAFETY: constant data and pure functions.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vellumix::domain {

// A key that has no built-in default.
inline constexpr base::ErrorKind ErrUnknownSetting{"settings: unknown key"};
// A value that breaks its key's rule (the three newer booleans excepted, see ValidateSetting).
inline constexpr base::ErrorKind ErrInvalidSetting{"settings: invalid value"};

// The keys of the settings table.
inline constexpr std::string_view kHotkey = "hotkey";
inline constexpr std::string_view kMaxHistory = "max_history";
inline constexpr std::string_view kPollIntervalMs = "poll_interval_ms";
inline constexpr std::string_view kTheme = "theme";
inline constexpr std::string_view kStartOnBoot = "start_on_boot";
inline constexpr std::string_view kAutoPaste = "auto_paste";
inline constexpr std::string_view kPopupMouseTracking = "popup_mouse_tracking";
inline constexpr std::string_view kVimNavigation = "vim_navigation";
inline constexpr std::string_view kMaxAgeDays = "max_age_days";
inline constexpr std::string_view kIgnoredApps = "ignored_apps";
inline constexpr std::string_view kRecordingPaused = "recording_paused";
// Stored by older versions and still accepted, but never read: the database is always in the
// data directory. Hidden from the user.
inline constexpr std::string_view kDatabasePath = "database_path";

// The applications ignored_apps names on a fresh install (see the table for why each is there).
inline constexpr std::string_view kDefaultIgnoredApps =
    "1password, bitwarden, enpass, keepass2, keeweb, kwalletmanager5, seahorse";

// What a setting's value is.
enum class SettingType {
  Shortcut,  // the shortcut grammar of domain/shortcut.h
  Integer,   // a decimal integer within [min, max]
  Choice,    // one of `choices`, exactly
  Boolean,   // exactly "true" or "false"
  NameList,  // comma-separated names
  Text,      // anything
};

// One setting: everything the rest of the program knows of it comes from here.
struct SettingInfo {
  std::string_view key;
  SettingType type;
  // Used when the key has no row.
  std::string_view builtInDefault;
  // The row the database's schema seeds on a fresh database, or null for none.
  const char* seeded;
  // Integer: the accepted range, both ends included, and what follows the maximum in the error
  // for a value above it (" (1 minute)").
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::string_view maxNote = {};
  // Choice: the accepted values.
  std::span<const std::string_view> choices = {};
  // Boolean: the error is the bare "must be true or false", without the value and without
  // ErrInvalidSetting (the three booleans added later, kept as stored files' callers know them).
  bool bareBoolean = false;
  // False for a key the user never sees (in the manual, the settings window or a listing).
  bool shown = true;
  // The entry's text in the manual page's SETTINGS section (troff), below the key's line.
  std::string_view manual = {};
  // The help line under the settings window's field, empty for none.
  std::string_view hint = {};
};

// Every setting, in the order of the manual page. Constant.
std::span<const SettingInfo> SettingTable();

// The setting of `key`, or null for an unknown key (keys are case-sensitive).
const SettingInfo* FindSetting(std::string_view key);

// The built-in default of every key, used when its row is missing. Built once, never changed.
const std::map<std::string, std::string>& DefaultSettings();

// What is wrong with a setting's value, in a form a window can put into its own words.
enum class SettingFault {
  UnknownKey,        // the key is none of the known ones
  NotANumber,        // an integer setting holds something other than a whole number
  BelowMinimum,      // an integer below `limit`
  AboveMaximum,      // an integer above `limit`
  NotAChoice,        // not one of `choices`
  NotABoolean,       // neither "true" nor "false"
  EmptyListEntry,    // a comma-separated list with an empty entry
  ControlCharacter,  // a control character where none may be
  Malformed,         // breaks a grammar of its own (a shortcut); `rule` says how
};

// One refused value: which setting, what is wrong, the limit it broke, the rule in words, and the
// error the settings store reports for it (ValidateSetting's text and kinds).
struct SettingProblem {
  std::string key;
  SettingFault fault;
  std::int64_t limit = 0;                 // BelowMinimum, AboveMaximum
  std::vector<std::string_view> choices;  // NotAChoice
  // The rule broken, without the value or any prefix: "hotkey must be lowercase", "unknown
  // modifier \"hyper\" (known: ctrl, shift, alt, super)", "max_history must be > 0", "must be
  // true or false"; "unknown key" for UnknownKey.
  std::string rule;
  base::Error error;
};

// The accepted range of an integer setting, both ends included.
struct SettingRange {
  std::int64_t min;
  std::int64_t max;
};

// The range of `key` when it holds an integer; nullopt for the other keys.
std::optional<SettingRange> IntegerSettingRange(std::string_view key);

// Checks `value` as ValidateSetting does and returns it in the form it is stored in: an integer
// in plain decimal ("+7000" and "0007" become "7000" and "7"), every other value unchanged.
std::expected<std::string, SettingProblem> CheckSetting(std::string_view key,
                                                        std::string_view value);

// Checks `value` against the rule of `key` (keys are case-sensitive). Errors:
//   theme             "<invalid>: <value>: theme must be one of: dark, light, system"
//   start_on_boot     "<invalid>: <value>: start_on_boot must be \"true\" or \"false\""
//   auto_paste, popup_mouse_tracking, vim_navigation
//                     the bare "must be true or false" (no value, not ErrInvalidSetting)
//   database_path     anything is accepted
//   hotkey            the shortcut grammar of domain/shortcut.h
//                     ("<invalid>: <value>: unknown key <piece>", ...)
//   max_history       an integer from 1 to 1000000
//   poll_interval_ms  an integer from 100 to 60000
//   recording_paused  "<invalid>: <value>: recording_paused must be \"true\" or \"false\""
//   max_age_days      an integer from 0 (keep forever) to 3650
//   ignored_apps      comma-separated names: "<invalid>: <value>: ignored_apps has an empty name
//                     (check for a doubled or trailing comma)", "<invalid>: <value>: ignored_apps
//                     must not hold control characters"; the blank text is the empty list
//   any other key     "settings: unknown key: <key>" wrapping ErrUnknownSetting
// where <invalid> is ErrInvalidSetting's text (and the error wraps it) and <value> the value
// quoted as base::Quote does.
base::Status ValidateSetting(std::string_view key, std::string_view value);

// Parses a signed decimal integer the strict way every integer setting is read: an optional
// sign and one or more digits, nothing else, within 64 bits. Errors read
// `"x" is not a decimal number` or `"99999999999999999999" is out of range`.
base::Result<std::int64_t> ParseSettingInt(std::string_view text);

// The names of an ignored_apps value: split at commas, blanks around each name dropped, empty
// names skipped, ASCII letters lower-cased.
std::vector<std::string> ParseIgnoredApps(std::string_view value);

// True when `name` is one of `ignored` (as ParseIgnoredApps gives them) as a whole name, without
// regard to ASCII letter case. The empty name is never ignored.
bool IsIgnoredApp(const std::vector<std::string>& ignored, std::string_view name);

}  // namespace vellumix::domain
