#pragma once
// The setting keys: their built-in defaults and the rules a value must satisfy before the
// settings store writes it.
//
// THREAD-SAFETY: constant data and pure functions.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vellumix::domain {

// A key that has no built-in default.
inline constexpr base::ErrorKind ErrUnknownSetting{"settings: unknown key"};
// A value that breaks its key's rule (the three newer booleans excepted, see ValidateSetting).
inline constexpr base::ErrorKind ErrInvalidSetting{"settings: invalid value"};

// The applications ignored_apps names on a fresh install (see DefaultSettings for why each is
// there).
inline constexpr std::string_view kDefaultIgnoredApps =
    "1password, bitwarden, enpass, keepass2, keeweb, kwalletmanager5, seahorse";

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
  Malformed,         // breaks a grammar of its own (a shortcut); `error` says how
};

// One refused value: which setting, what is wrong, the limit it broke, and the error the settings
// store reports for it (ValidateSetting's text and kinds).
struct SettingProblem {
  std::string key;
  SettingFault fault;
  std::int64_t limit = 0;                 // BelowMinimum, AboveMaximum
  std::vector<std::string_view> choices;  // NotAChoice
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
//   theme             "%w: %q: theme must be one of: dark, light, system"
//   start_on_boot     "%w: %q: start_on_boot must be \"true\" or \"false\""
//   auto_paste, popup_mouse_tracking, vim_navigation
//                     the bare "must be true or false" (no value, not ErrInvalidSetting)
//   database_path     anything is accepted
//   hotkey            the shortcut grammar of domain/shortcut.h ("%w: %q: unknown key %q", ...)
//   max_history       an integer from 1 to 1000000
//   poll_interval_ms  an integer from 100 to 60000
//   recording_paused  "%w: %q: recording_paused must be \"true\" or \"false\""
//   max_age_days      an integer from 0 (keep forever) to 3650
//   ignored_apps      comma-separated names: "%w: %q: ignored_apps has an empty name (check for
//                     a doubled or trailing comma)", "%w: %q: ignored_apps must not hold control
//                     characters"; the blank text is the empty list
//   any other key     "settings: unknown key: %q" wrapping ErrUnknownSetting
// where %w is ErrInvalidSetting's text (and the error wraps it) and %q the quoted value.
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
