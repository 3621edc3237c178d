/*
 * Holds the constant table of settings and derives from it the defaults, the key lookups and the
 * check a value must pass. CheckSetting finds the key's row, branches on its type and returns
 * either the text to store or a SettingProblem with the fault, the rule in words and a ready
 * error. ValidateSetting runs the same check and keeps only that error. ParseIgnoredApps and
 * IsIgnoredApp are used as a pair: the first lower-cases the listed names, and the second
 * lower-cases only the name it looks up.
 */
#include "domain/settings_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/strings.h"
#include "domain/shortcut.h"

namespace vellumix::domain {

namespace {

// The manual texts in kTable, and one of its hints, repeat these bounds as literals, and the
// maxNote texts restate two of them in other units. A change here has to be carried over to those
// strings as well.
constexpr std::int64_t kMaxHistoryLimit = 1000000;
constexpr std::int64_t kMinPollIntervalMs = 100;
constexpr std::int64_t kMaxPollIntervalMs = 60000;
constexpr std::int64_t kMaxAgeDaysLimit = 3650;

// Marks ParseSettingInt's failure for a number beyond 64 bits, as opposed to one that is not a
// number at all.
constexpr base::ErrorKind kOutOfRange{"settings: integer out of range"};

// kTable's theme row holds a span over this array, so it needs static storage. The order here is
// the order in which the error text lists the choices.
constexpr std::array<std::string_view, 3> kThemes = {"dark", "light", "system"};

// "settings: invalid value: <quoted value>: <rule>", wrapping ErrInvalidSetting.
base::Error invalid(std::string_view value, std::string_view rule) {
  return base::Error(ErrInvalidSetting)
      .WithMessage(fmt::format("{}: {}: {}", ErrInvalidSetting.text, base::Quote(value), rule));
}

// The shortcut grammar itself (domain/shortcut.h), so that nothing the hotkey manager cannot grab
// is ever stored; the rules are the settings window's words. Nothing when the value is a shortcut.
std::optional<std::string> hotkeyRule(std::string_view value) {
  const std::optional<ShortcutFault> fault = FindShortcutFault(value);
  if (!fault) return std::nullopt;
  switch (fault->rule) {
    case ShortcutFault::Rule::Empty:
      return "hotkey must not be empty";
    case ShortcutFault::Rule::Uppercase:
      return "hotkey must be lowercase";
    case ShortcutFault::Rule::TooFewPieces:
      return "hotkey must have at least one modifier and one key (e.g. ctrl+v)";
    case ShortcutFault::Rule::EmptySegment:
      return "hotkey contains empty segment (check for trailing/double '+')";
    case ShortcutFault::Rule::UnknownModifier:
      return fmt::format("unknown modifier {} (known: ctrl, shift, alt, super)",
                         base::Quote(fault->piece));
    case ShortcutFault::Rule::DuplicateModifier:
      return fmt::format("hotkey names the modifier {} twice", base::Quote(fault->piece));
    case ShortcutFault::Rule::UnknownKey:
      return fmt::format("unknown key {}", base::Quote(fault->piece));
  }
  // Reached only for a rule that has no case above. It must still return a text, because nullopt
  // tells the caller that the value is a valid shortcut.
  return "hotkey is not a shortcut";
}

using Checked = std::expected<std::string, SettingProblem>;

// A value refused by `rule` (in the words of ErrInvalidSetting's errors).
std::unexpected<SettingProblem> refuse(std::string_view key, SettingFault fault,
                                       std::string_view value, std::string rule,
                                       std::int64_t limit = 0) {
  // The error is built first because invalid reads `rule`, which the initialiser below moves away.
  // The empty braces leave `choices` empty; CheckSetting fills it in for a Choice setting.
  base::Error error = invalid(value, rule);
  return std::unexpected(
      SettingProblem{std::string(key), fault, limit, {}, std::move(rule), std::move(error)});
}

// An integer within [min, max], stored in plain decimal.
Checked checkInteger(std::string_view key, std::string_view value, std::int64_t min,
                     std::int64_t max, std::string_view maxSuffix) {
  auto n = ParseSettingInt(value);
  if (!n) {
    std::string rule = fmt::format("{} must be an integer: {}", key, n.error().Message());
    // Digits too many for 64 bits are still a number, only far out of range.
    if (n.error().Is(kOutOfRange)) {
      // The sign decides which bound was passed: -99999999999999999999 is reported as below `min`
      // and 99999999999999999999 as above `max`. Looking at the first character is enough, since
      // the range error arises only after the text has proved to be an optional sign followed by
      // digits.
      return value.starts_with('-')
                 ? refuse(key, SettingFault::BelowMinimum, value, std::move(rule), min)
                 : refuse(key, SettingFault::AboveMaximum, value, std::move(rule), max);
    }
    return refuse(key, SettingFault::NotANumber, value, std::move(rule));
  }
  // A count of at least one says so in its own words.
  if (min == 1 && *n <= 0) {
    // For max_history, "0" gives "max_history must be > 0" with limit 1. The general test below
    // would refuse the same values; only the wording differs.
    return refuse(key, SettingFault::BelowMinimum, value, fmt::format("{} must be > 0", key), min);
  }
  if (*n < min) {
    return refuse(key, SettingFault::BelowMinimum, value, fmt::format("{} must be >= {}", key, min),
                  min);
  }
  if (*n > max) {
    return refuse(key, SettingFault::AboveMaximum, value,
                  fmt::format("{} must be <= {}{}", key, max, maxSuffix), max);
  }
  // Printing the parsed number drops a plus sign and leading zeros, so "+0500" is stored as "500"
  // and "-0" as "0".
  return std::to_string(*n);
}

// The text without the spaces and tabs around it.
std::string_view trimBlanks(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  // Some character outside the blanks exists at this point, so find_last_not_of cannot fail. For "
  // a b " begin is 2 and the last position 4, which gives the three characters "a b". The result
  // is a view into `s` and lives no longer than the text behind it.
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// Application names are matched without regard to ASCII letter case.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes outside A to Z stay as they are, so UTF-8 sequences survive, and the result does not
    // depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A comma-separated list of names; blanks around a name are not part of it. The empty text is
// the empty list; an empty name between commas is a slip worth pointing at.
Checked checkIgnoredApps(std::string_view key, std::string_view value) {
  // The bytes are read as unsigned char because, where char is signed, the bytes of a non-ASCII
  // UTF-8 name would be negative and count as below 0x20. A tab is refused here too, although
  // trimBlanks would strip it.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      return refuse(key, SettingFault::ControlCharacter, value,
                    fmt::format("{} must not hold control characters", key));
    }
  }
  // The blank text has to be accepted before the loop, which would see it as one empty name and
  // refuse it.
  if (trimBlanks(value).empty()) return std::string(value);
  std::size_t start = 0;
  for (;;) {
    // Each pass takes the piece from `start` to the next comma, or to the end when none is left.
    // In "a,,b" the second piece is empty. In "a," the second pass starts at the end of the text,
    // where substr still yields an empty piece, so a trailing comma is refused as well.
    const std::size_t comma = value.find(',', start);
    const std::string_view name =
        value.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (trimBlanks(name).empty()) {
      return refuse(
          key, SettingFault::EmptyListEntry, value,
          fmt::format("{} has an empty name (check for a doubled or trailing comma)", key));
    }
    // The list is stored as typed, with its blanks and letter case; ParseIgnoredApps normalises it
    // when it is read.
    if (comma == std::string_view::npos) return std::string(value);
    start = comma + 1;
  }
}

bool isBool(std::string_view value) { return value == "true" || value == "false"; }

}  // namespace

namespace {

// Applications that put secrets on the clipboard without the password-manager hint that marks a
// copy as secret, so that only their name can keep it out of the history (kDefaultIgnoredApps):
//   1password        1Password's desktop app copies passwords and one-time codes plainly.
//   bitwarden        Bitwarden's desktop app (Electron) copies passwords plainly.
//   enpass           Enpass copies passwords plainly and clears them later itself.
//   keepass2         KeePass 2 under Mono copies through WinForms, without the hint.
//   keeweb           KeeWeb (Electron) copies passwords plainly.
//   kwalletmanager5  KDE's wallet manager copies a wallet entry's secret plainly.
//   seahorse         GNOME Passwords and Keys copies a keyring secret plainly.
// KeePassXC is not listed: it marks its copies, which are skipped already.
constexpr SettingInfo kTable[] = {
    {.key = kHotkey,
     .type = SettingType::Shortcut,
     .builtInDefault = "ctrl+shift+z",
     .seeded = "ctrl+shift+v",
     .manual =
         "The global shortcut that opens the popup: modifiers and one key joined by \\fB+\\fR, "
         "in lower\ncase, for example \\fBctrl+shift+v\\fR.\nThe modifiers are ctrl (or "
         "control), shift, alt (or option) and super (or meta, win); at least\none is "
         "required.\nA fresh database holds ctrl+shift+v.",
     .hint = "Format: ctrl+shift+v · Modifiers: ctrl, shift, alt, super"},
    {.key = kMaxHistory,
     .type = SettingType::Integer,
     .builtInDefault = "5000",
     .seeded = "5000",
     .min = 1,
     .max = kMaxHistoryLimit,
     .manual = "The number of clips kept; the oldest unpinned clips are removed beyond it.\nAn "
               "integer from 1 to 1000000; default 5000.\nIntegers are stored in plain decimal: "
               "\\fB+7000\\fR is stored as 7000.",
     .hint = "Oldest clips are deleted when this limit is reached."},
    {.key = kPollIntervalMs,
     .type = SettingType::Integer,
     .builtInDefault = "500",
     .seeded = "500",
     .min = kMinPollIntervalMs,
     .max = kMaxPollIntervalMs,
     .maxNote = " (1 minute)",
     .manual = "How often the clipboard is looked at, in milliseconds.\nAn integer from 100 to "
               "60000; default 500.",
     .hint = "How often the clipboard is checked. Minimum is 100 ms."},
    {.key = kTheme,
     .type = SettingType::Choice,
     .builtInDefault = "dark",
     .seeded = "dark",
     .choices = kThemes,
     .manual = "The colours of the windows: \\fBdark\\fR, \\fBlight\\fR or \\fBsystem\\fR (follow "
               "the desktop);\ndefault dark."},
    {.key = kStartOnBoot,
     .type = SettingType::Boolean,
     .builtInDefault = "false",
     .seeded = "false",
     .manual = "Start at login through the XDG autostart directory: \\fBtrue\\fR or \\fBfalse\\fR; "
               "default false."},
    {.key = kAutoPaste,
     .type = SettingType::Boolean,
     .builtInDefault = "false",
     .seeded = nullptr,
     .bareBoolean = true,
     .manual = "After a clip is chosen, paste it into the window that had the focus: \\fBtrue\\fR "
               "or\n\\fBfalse\\fR; default false.",
     .hint = "When enabled, selecting a clip automatically pastes it into the previously focused "
             "application."},
    {.key = kPopupMouseTracking,
     .type = SettingType::Boolean,
     .builtInDefault = "true",
     .seeded = nullptr,
     .bareBoolean = true,
     .manual = "Open the popup next to the mouse pointer rather than in the middle of the screen: "
               "\\fBtrue\\fR\nor \\fBfalse\\fR; default true."},
    {.key = kVimNavigation,
     .type = SettingType::Boolean,
     .builtInDefault = "false",
     .seeded = nullptr,
     .bareBoolean = true,
     .manual = "Let J and K move the selection in the popup: \\fBtrue\\fR or \\fBfalse\\fR; "
               "default false."},
    {.key = kMaxAgeDays,
     .type = SettingType::Integer,
     .builtInDefault = "0",
     .seeded = nullptr,
     .min = 0,
     .max = kMaxAgeDaysLimit,
     .maxNote = " (10 years)",
     .manual = "Unpinned clips older than this many days are deleted, at start and then every "
               "hour; 0 keeps them\nforever.\nAn integer from 0 to 3650; default 0.",
     .hint = "Unpinned clips older than this are deleted. 0 keeps them forever."},
    {.key = kIgnoredApps,
     .type = SettingType::NameList,
     .builtInDefault = kDefaultIgnoredApps,
     .seeded = nullptr,
     .manual = "Applications whose copies are never recorded: names separated by commas, compared "
               "without\nregard to letter case with the name of the process that owns the "
               "clipboard and with the class\nnames of its window (as \\fBxprop WM_CLASS\\fR shows "
               "them).\nThe default names password managers that do not mark their copies as "
               "secret (copies marked so are never recorded anyway): default 1password, bitwarden, "
               "enpass, keepass2, keeweb, kwalletmanager5, seahorse.",
     .hint = "Copies from these applications are never recorded. Names of programs or window "
             "classes, separated by commas."},
    {.key = kRecordingPaused,
     .type = SettingType::Boolean,
     .builtInDefault = "false",
     .seeded = nullptr,
     .manual = "Whether recording is paused (see \\fB\\-\\-pause\\fR): \\fBtrue\\fR or "
               "\\fBfalse\\fR; default false."},
    {.key = kDatabasePath,
     .type = SettingType::Text,
     .builtInDefault = "",
     .seeded = "",
     .shown = false},
};

}  // namespace

// Rows with `shown` set to false, such as database_path, are included, so a caller that lists
// settings for the user has to skip them itself.
std::span<const SettingInfo> SettingTable() { return kTable; }

const SettingInfo* FindSetting(std::string_view key) {
  for (const SettingInfo& info : kTable) {
    // The pointer refers into the constant table, so callers may keep it and must not free it.
    if (info.key == key) return &info;
  }
  return nullptr;
}

const std::map<std::string, std::string>& DefaultSettings() {
  // The map is built on the first call, which C++ guarantees happens once even with concurrent
  // callers. It is never deleted, so the returned reference stays usable while other static
  // objects are destroyed at exit.
  static const auto* defaults = [] {
    auto* map = new std::map<std::string, std::string>;
    for (const SettingInfo& info : kTable) {
      // This takes builtInDefault, not `seeded`, and the two can differ: the map holds
      // ctrl+shift+z for hotkey, while the seeded row is ctrl+shift+v.
      map->emplace(std::string(info.key), std::string(info.builtInDefault));
    }
    return map;
  }();
  return *defaults;
}

std::vector<std::string> ParseIgnoredApps(std::string_view value) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // A missing comma is treated as one at the end of the text, so the last pass sets `start` to
  // size + 1 and ends the loop. Unlike checkIgnoredApps, this skips empty pieces instead of
  // failing: " KeePass2, ,foo," gives "keepass2" and "foo", and the empty text gives no names.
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
  // Only `name` is lower-cased here. The entries of `ignored` must already be in lower case, as
  // ParseIgnoredApps leaves them; an entry such as "KeeWeb" would never match.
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
  // Checking every character first rules out texts that from_chars would accept in part or
  // misread: "12ab" would stop after 12, and "+-5" would come out as -5 once its plus is removed.
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("is not a decimal number");
  }
  // Parse the magnitude with the sign in front so that the most negative value fits.
  std::string signedDigits = negative ? "-" : "";
  // from_chars accepts a leading minus but no plus, so only the minus is put back. Parsing
  // -9223372036854775808 without its sign would fail, because the magnitude is one more than the
  // largest 64-bit value.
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
  const SettingInfo* info = FindSetting(key);
  // The type has to be checked as well as the key: rows of other types leave min and max at 0,
  // which would look like a real range from 0 to 0.
  if (info == nullptr || info->type != SettingType::Integer) return std::nullopt;
  return SettingRange{info->min, info->max};
}

std::expected<std::string, SettingProblem> CheckSetting(std::string_view key,
                                                        std::string_view value) {
  const SettingInfo* info = FindSetting(key);
  if (info == nullptr) {
    auto refused = refuse(key, SettingFault::UnknownKey, value, "unknown key");
    // The error made by refuse wraps ErrInvalidSetting and quotes the value. An unknown key needs
    // ErrUnknownSetting and the key instead, so the error is replaced while the fault and the rule
    // stay.
    refused.error().error =
        base::Error(ErrUnknownSetting)
            .WithMessage(fmt::format("{}: {}", ErrUnknownSetting.text, base::Quote(key)));
    return refused;
  }
  switch (info->type) {
    case SettingType::Choice: {
      // The comparison is exact, so "Dark" or "dark " is refused.
      if (std::find(info->choices.begin(), info->choices.end(), value) != info->choices.end()) {
        return std::string(value);
      }
      auto refused =
          refuse(key, SettingFault::NotAChoice, value,
                 fmt::format("{} must be one of: {}", key, fmt::join(info->choices, ", ")));
      // refuse leaves `choices` empty, so they are added here. The copied views point at string
      // literals and remain valid after the problem is passed on.
      refused.error().choices.assign(info->choices.begin(), info->choices.end());
      return refused;
    }
    case SettingType::Boolean: {
      if (isBool(value)) return std::string(value);
      if (info->bareBoolean) {
        auto refused = refuse(key, SettingFault::NotABoolean, value, "must be true or false");
        // Building the error from the rule alone leaves out both the value and the
        // ErrInvalidSetting kind. So "yes" for auto_paste reports just "must be true or false",
        // while for start_on_boot it reports the prefix, the quoted value and the key.
        refused.error().error = base::Error(refused.error().rule);
        return refused;
      }
      return refuse(key, SettingFault::NotABoolean, value,
                    fmt::format("{} must be \"true\" or \"false\"", key));
    }
    case SettingType::NameList:
      return checkIgnoredApps(key, value);
    case SettingType::Text:
      return std::string(value);
    case SettingType::Shortcut:
      // A text returned by hotkeyRule means refusal; nullopt means the shortcut is accepted and
      // stored unchanged.
      if (std::optional<std::string> rule = hotkeyRule(value)) {
        return refuse(key, SettingFault::Malformed, value, std::move(*rule));
      }
      return std::string(value);
    case SettingType::Integer:
      return checkInteger(key, value, info->min, info->max, info->maxNote);
  }
  // Each SettingType has a case above that returns. A type added later needs its own case, since a
  // value that reaches this line is accepted unchecked.
  return std::string(value);
}

base::Status ValidateSetting(std::string_view key, std::string_view value) {
  // The first error() is the SettingProblem and the `error` inside it is what the store reports.
  // The normalised text is dropped here, so a caller that goes on to write the value needs
  // CheckSetting to turn "+7000" into "7000".
  if (auto checked = CheckSetting(key, value); !checked) return checked.error().error;
  return base::Ok();
}

}  // namespace vellumix::domain
