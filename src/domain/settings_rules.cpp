#include "domain/settings_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "domain/shortcut.h"

namespace vellumix::domain {

namespace {

constexpr std::int64_t kMaxHistoryLimit = 1000000;
constexpr std::int64_t kMinPollIntervalMs = 100;
constexpr std::int64_t kMaxPollIntervalMs = 60000;
constexpr std::int64_t kMaxAgeDaysLimit = 3650;

// Marks ParseSettingInt's failure for a number beyond 64 bits, as opposed to one that is not a
// number at all.
constexpr base::ErrorKind kOutOfRange{"settings: integer out of range"};

constexpr std::array<std::string_view, 3> kThemes = {"dark", "light", "system"};

// "settings: invalid value: <quoted value>: <rule>", wrapping ErrInvalidSetting.
base::Error invalid(std::string_view value, std::string_view rule) {
  return base::Error(ErrInvalidSetting)
      .WithMessage(fmt::format("{}: {}: {}", ErrInvalidSetting.text, base::Quote(value), rule));
}

// The shortcut grammar itself (domain/shortcut.h), so that nothing the hotkey manager cannot grab
// is ever stored; the messages are the settings window's.
base::Status validateHotkey(std::string_view value) {
  const std::optional<ShortcutFault> fault = FindShortcutFault(value);
  if (!fault) return base::Ok();
  switch (fault->rule) {
    case ShortcutFault::Rule::Empty:
      return invalid(value, "hotkey must not be empty");
    case ShortcutFault::Rule::Uppercase:
      return invalid(value, "hotkey must be lowercase");
    case ShortcutFault::Rule::TooFewPieces:
      return invalid(value, "hotkey must have at least one modifier and one key (e.g. ctrl+v)");
    case ShortcutFault::Rule::EmptySegment:
      return invalid(value, "hotkey contains empty segment (check for trailing/double '+')");
    case ShortcutFault::Rule::UnknownModifier:
      return invalid(value, fmt::format("unknown modifier {} (known: ctrl, shift, alt, super)",
                                        base::Quote(fault->piece)));
    case ShortcutFault::Rule::DuplicateModifier:
      return invalid(value,
                     fmt::format("hotkey names the modifier {} twice", base::Quote(fault->piece)));
    case ShortcutFault::Rule::UnknownKey:
      return invalid(value, fmt::format("unknown key {}", base::Quote(fault->piece)));
  }
  return invalid(value, "hotkey is not a shortcut");
}

using Checked = std::expected<std::string, SettingProblem>;

std::unexpected<SettingProblem> refuse(std::string_view key, SettingFault fault, base::Error error,
                                       std::int64_t limit = 0) {
  return std::unexpected(SettingProblem{std::string(key), fault, limit, {}, std::move(error)});
}

// An integer within [min, max], stored in plain decimal.
Checked checkInteger(std::string_view key, std::string_view value, std::int64_t min,
                     std::int64_t max, std::string_view maxSuffix) {
  auto n = ParseSettingInt(value);
  if (!n) {
    base::Error error =
        invalid(value, fmt::format("{} must be an integer: {}", key, n.error().Message()));
    // Digits too many for 64 bits are still a number, only far out of range.
    if (n.error().Is(kOutOfRange)) {
      return value.starts_with('-') ? refuse(key, SettingFault::BelowMinimum, error, min)
                                    : refuse(key, SettingFault::AboveMaximum, error, max);
    }
    return refuse(key, SettingFault::NotANumber, error);
  }
  if (key == "max_history" && *n <= 0) {
    return refuse(key, SettingFault::BelowMinimum, invalid(value, "max_history must be > 0"), min);
  }
  if (*n < min) {
    return refuse(key, SettingFault::BelowMinimum,
                  invalid(value, fmt::format("{} must be >= {}", key, min)), min);
  }
  if (*n > max) {
    return refuse(key, SettingFault::AboveMaximum,
                  invalid(value, fmt::format("{} must be <= {}{}", key, max, maxSuffix)), max);
  }
  return std::to_string(*n);
}

// The text without the spaces and tabs around it.
std::string_view trimBlanks(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// Application names are matched without regard to ASCII letter case.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A comma-separated list of names; blanks around a name are not part of it. The empty text is
// the empty list; an empty name between commas is a slip worth pointing at.
Checked checkIgnoredApps(std::string_view key, std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      return refuse(key, SettingFault::ControlCharacter,
                    invalid(value, "ignored_apps must not hold control characters"));
    }
  }
  if (trimBlanks(value).empty()) return std::string(value);
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view name =
        value.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (trimBlanks(name).empty()) {
      return refuse(
          key, SettingFault::EmptyListEntry,
          invalid(value, "ignored_apps has an empty name (check for a doubled or trailing comma)"));
    }
    if (comma == std::string_view::npos) return std::string(value);
    start = comma + 1;
  }
}

bool isBool(std::string_view value) { return value == "true" || value == "false"; }

}  // namespace

const std::map<std::string, std::string>& DefaultSettings() {
  static const auto* defaults = new std::map<std::string, std::string>{
      {"hotkey", "ctrl+shift+z"},
      {"max_history", "5000"},
      {"theme", "dark"},
      {"start_on_boot", "false"},
      {"database_path", ""},
      {"poll_interval_ms", "500"},
      {"auto_paste", "false"},
      {"popup_mouse_tracking", "true"},
      {"vim_navigation", "false"},
      {"recording_paused", "false"},
      // Applications that put secrets on the clipboard without the password-manager hint that
      // marks a copy as secret, so that only their name can keep it out of the history:
      //   1password        1Password's desktop app copies passwords and one-time codes plainly.
      //   bitwarden        Bitwarden's desktop app (Electron) copies passwords plainly.
      //   enpass           Enpass copies passwords plainly and clears them later itself.
      //   keepass2         KeePass 2 under Mono copies through WinForms, without the hint.
      //   keeweb           KeeWeb (Electron) copies passwords plainly.
      //   kwalletmanager5  KDE's wallet manager copies a wallet entry's secret plainly.
      //   seahorse         GNOME Passwords and Keys copies a keyring secret plainly.
      // KeePassXC is not listed: it marks its copies, which are skipped already.
      {"ignored_apps", std::string(kDefaultIgnoredApps)},
      {"max_age_days", "0"},
  };
  return *defaults;
}

std::vector<std::string> ParseIgnoredApps(std::string_view value) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view name = trimBlanks(value.substr(start, comma - start));
    if (!name.empty()) names.push_back(asciiLower(name));
    start = comma + 1;
  }
  return names;
}

bool IsIgnoredApp(const std::vector<std::string>& ignored, std::string_view name) {
  if (name.empty()) return false;
  const std::string lower = asciiLower(name);
  return std::find(ignored.begin(), ignored.end(), lower) != ignored.end();
}

base::Result<std::int64_t> ParseSettingInt(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return base::Error(fmt::format("{} {}", base::Quote(text), why));
  };
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("is not a decimal number");
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("is not a decimal number");
  }
  // Parse the magnitude with the sign in front so that the most negative value fits.
  std::string signedDigits = negative ? "-" : "";
  signedDigits.append(digits);
  std::int64_t n = 0;
  auto [end, ec] =
      std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), n);
  if (ec == std::errc::result_out_of_range) return fail("is out of range").Mark(kOutOfRange);
  if (ec != std::errc() || end != signedDigits.data() + signedDigits.size()) {
    return fail("is not a decimal number");
  }
  return n;
}

std::optional<SettingRange> IntegerSettingRange(std::string_view key) {
  if (key == "max_history") return SettingRange{1, kMaxHistoryLimit};
  if (key == "poll_interval_ms") return SettingRange{kMinPollIntervalMs, kMaxPollIntervalMs};
  if (key == "max_age_days") return SettingRange{0, kMaxAgeDaysLimit};
  return std::nullopt;
}

std::expected<std::string, SettingProblem> CheckSetting(std::string_view key,
                                                        std::string_view value) {
  if (key == "theme") {
    if (std::find(kThemes.begin(), kThemes.end(), value) != kThemes.end()) {
      return std::string(value);
    }
    auto refused = refuse(key, SettingFault::NotAChoice,
                          invalid(value, "theme must be one of: dark, light, system"));
    refused.error().choices.assign(kThemes.begin(), kThemes.end());
    return refused;
  }
  if (key == "start_on_boot" || key == "recording_paused") {
    if (isBool(value)) return std::string(value);
    return refuse(key, SettingFault::NotABoolean,
                  invalid(value, fmt::format("{} must be \"true\" or \"false\"", key)));
  }
  if (key == "auto_paste" || key == "popup_mouse_tracking" || key == "vim_navigation") {
    // These three report the bare rule, without the value and without ErrInvalidSetting.
    if (isBool(value)) return std::string(value);
    return refuse(key, SettingFault::NotABoolean, base::Error("must be true or false"));
  }
  if (key == "ignored_apps") return checkIgnoredApps(key, value);
  if (key == "database_path") return std::string(value);
  if (key == "hotkey") {
    if (base::Status st = validateHotkey(value); !st) {
      return refuse(key, SettingFault::Malformed, st.error());
    }
    return std::string(value);
  }
  if (key == "max_history") return checkInteger(key, value, 1, kMaxHistoryLimit, "");
  if (key == "poll_interval_ms") {
    return checkInteger(key, value, kMinPollIntervalMs, kMaxPollIntervalMs, " (1 minute)");
  }
  if (key == "max_age_days") return checkInteger(key, value, 0, kMaxAgeDaysLimit, " (10 years)");
  return refuse(key, SettingFault::UnknownKey,
                base::Error(ErrUnknownSetting)
                    .WithMessage(fmt::format("{}: {}", ErrUnknownSetting.text, base::Quote(key))));
}

base::Status ValidateSetting(std::string_view key, std::string_view value) {
  if (auto checked = CheckSetting(key, value); !checked) return checked.error().error;
  return base::Ok();
}

}  // namespace vellumix::domain
