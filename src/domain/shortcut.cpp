/*
 * Turns a text such as "ctrl+alt+f5" into X11 modifier masks and a keysym, or names the first rule
 * the text breaks. Both public entry points go through check, so validating and parsing cannot
 * disagree; the parser adds only the wording of the error. check rejects a text that is not
 * lower-case before splitting it, then looks up the last piece among the keys and the others among
 * the modifiers. The lookup tables stay constant once built, so no call has to come before
 * another.
 */
#include "domain/shortcut.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <clocale>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"

namespace vellumix::domain {
namespace {

struct ModifierName {
  std::string_view name;
  std::uint32_t mask;
};

// Names that share a mask are aliases: "alt" and "option" both give 8. Names must be lower-case
// and free of "+", because pieces are compared byte for byte after the text was checked and split.
constexpr std::array<ModifierName, 8> kModifiers{{
    {"ctrl", kModCtrl},
    {"control", kModCtrl},
    {"shift", kModShift},
    {"alt", kModAlt},
    {"option", kModAlt},
    {"super", kModSuper},
    {"meta", kModSuper},
    {"win", kModSuper},
}};

struct KeyName {
  // Owned, since some names are built at run time; ShortcutKeyNames hands out views into these
  // strings.
  std::string name;
  std::uint32_t keysym;
};

// Every key name except the single letters, which are looked up by their ASCII code. The keysyms
// are X11's (X11/keysymdef.h). Built once; never changed afterwards.
const std::vector<KeyName>& keyTable() {
  // The first call builds the table, and the language makes concurrent first calls wait for it.
  // Changing it later would invalidate the pointers and views given out.
  static const std::vector<KeyName> table = [] {
    std::vector<KeyName> t;
    for (char d = '0'; d <= '9'; ++d) {
      t.push_back({std::string(1, d), static_cast<std::uint32_t>(d)});
    }
    // The keysyms are consecutive: f1 is 0xffbe and f12 is 0xffbe + 11 = 0xffc9.
    for (std::uint32_t n = 1; n <= 12; ++n) t.push_back({"f" + std::to_string(n), 0xffbe + n - 1});
    const std::pair<const char*, std::uint32_t> named[] = {
        {"return", 0xff0d},    {"space", 0x20},         {"tab", 0xff09},
        {"escape", 0xff1b},    {"backspace", 0xff08},   {"insert", 0xff63},
        {"delete", 0xffff},    {"home", 0xff50},        {"end", 0xff57},
        {"page_up", 0xff55},   {"page_down", 0xff56},   {"left", 0xff51},
        {"up", 0xff52},        {"right", 0xff53},       {"down", 0xff54},
        {"pause", 0xff13},     {"print", 0xff61},       {"menu", 0xff67},
        {"kp_add", 0xffab},    {"kp_subtract", 0xffad}, {"kp_multiply", 0xffaa},
        {"kp_divide", 0xffaf}, {"kp_decimal", 0xffae},  {"kp_enter", 0xff8d},
    };
    for (const auto& [name, keysym] : named) t.push_back({name, keysym});
    for (std::uint32_t n = 0; n <= 9; ++n) t.push_back({"kp_" + std::to_string(n), 0xffb0 + n});
    // The punctuation keys of the main block, by name and by the character they type; the keysym
    // of each is its ASCII code.
    const std::pair<const char*, char> punctuation[] = {
        {"minus", '-'},      {"equal", '='},     {"bracketleft", '['}, {"bracketright", ']'},
        {"backslash", '\\'}, {"semicolon", ';'}, {"apostrophe", '\''}, {"grave", '`'},
        {"comma", ','},      {"period", '.'},    {"slash", '/'},
    };
    for (const auto& [name, c] : punctuation) {
      t.push_back({name, static_cast<std::uint32_t>(c)});
      // "ctrl+minus" and "ctrl+-" thus give the same keysym, 0x2d, but compare unequal as Shortcut
      // values because Raw differs. "+" has no entry: it is the separator.
      t.push_back({std::string(1, c), static_cast<std::uint32_t>(c)});
    }
    return t;
  }();
  return table;
}

// Lower-casing of one code point by the Unicode simple case mapping, independent of the
// process locale.
char32_t lowerCodePoint(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without the locale, non-ASCII capitals pass as unchanged. Such a text is still rejected by a
  // later rule, as every known name is ASCII.
  if (utf8 == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
}

// True when lower-casing `s` would change it. Invalid UTF-8 counts as a change: lower-casing
// replaces each bad byte with U+FFFD.
bool changesWhenLowered(std::string_view s) {
  if (!base::ValidUTF8(s)) return true;
  for (char32_t cp : base::DecodeUTF8(s)) {
    if (lowerCodePoint(cp) != cp) return true;
  }
  return false;
}

const ModifierName* findModifier(std::string_view piece) {
  for (const ModifierName& m : kModifiers) {
    if (m.name == piece) return &m;
  }
  return nullptr;
}

const KeyName* findKey(std::string_view piece) {
  for (const KeyName& k : keyTable()) {
    if (k.name == piece) return &k;
  }
  return nullptr;
}

// Checks the text and, when it is a shortcut, fills `out` (when given).
std::optional<ShortcutFault> check(std::string_view text, Shortcut* out) {
  using Rule = ShortcutFault::Rule;
  if (text.empty()) return ShortcutFault{Rule::Empty, {}, 0};
  if (changesWhenLowered(text)) return ShortcutFault{Rule::Uppercase, {}, 0};
  const std::vector<std::string_view> pieces = base::Split(text, '+');
  if (pieces.size() < 2) return ShortcutFault{Rule::TooFewPieces, {}, 0};
  // All pieces are checked before any name is looked up, so "foo++v" reports the empty piece at
  // index 1, not the unknown "foo".
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].empty()) return ShortcutFault{Rule::EmptySegment, {}, i};
  }
  std::vector<std::uint32_t> mods;
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const ModifierName* m = findModifier(pieces[i]);
    if (m == nullptr) return ShortcutFault{Rule::UnknownModifier, std::string(pieces[i]), i};
    // Comparing masks, not names, also catches aliases: in "ctrl+control+v" the first piece sets
    // `seen` to 4, and the second, 4 again, is the fault at index 1.
    if ((seen & m->mask) != 0) {
      return ShortcutFault{Rule::DuplicateModifier, std::string(pieces[i]), i};
    }
    seen |= m->mask;
    mods.push_back(m->mask);
  }
  const std::string_view key = pieces.back();
  std::uint32_t keysym = 0;
  // A letter's keysym is its ASCII code, "v" giving 0x76. A modifier name in last place, as in
  // "ctrl+shift", ends as UnknownKey.
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
    keysym = static_cast<std::uint32_t>(key[0]);
  } else if (const KeyName* k = findKey(key); k != nullptr) {
    keysym = k->keysym;
  } else {
    return ShortcutFault{Rule::UnknownKey, std::string(key), pieces.size() - 1};
  }
  // Written only on success, so a fault leaves the caller's value untouched.
  if (out != nullptr) *out = Shortcut{std::string(text), std::move(mods), keysym};
  return std::nullopt;
}

}  // namespace

std::optional<ShortcutFault> FindShortcutFault(std::string_view text) {
  return check(text, nullptr);
}

base::Result<Shortcut> ParseShortcut(std::string_view text) {
  Shortcut sc;
  const std::optional<ShortcutFault> fault = check(text, &sc);
  if (!fault) return sc;
  const std::string quoted = base::Quote(text);
  std::string detail;
  // There is no default case: a new Rule needs its own case here, or its error carries an empty
  // detail.
  switch (fault->rule) {
    case ShortcutFault::Rule::Empty:
      detail = "empty string";
      break;
    case ShortcutFault::Rule::Uppercase:
      detail = quoted + " must be lowercase (got uppercase characters)";
      break;
    case ShortcutFault::Rule::TooFewPieces:
      detail = quoted + " must have at least one modifier and one key";
      break;
    case ShortcutFault::Rule::EmptySegment:
      detail = fmt::format("{} has empty segment at position {}", quoted, fault->position);
      break;
    case ShortcutFault::Rule::UnknownModifier:
      detail = fmt::format("{} has unknown modifier {} (known: ctrl, shift, alt, super)", quoted,
                           base::Quote(fault->piece));
      break;
    case ShortcutFault::Rule::DuplicateModifier:
      detail = fmt::format("{} has duplicate modifier {}", quoted, base::Quote(fault->piece));
      break;
    case ShortcutFault::Rule::UnknownKey:
      detail = fmt::format("{} has unknown key {}", quoted, base::Quote(fault->piece));
      break;
  }
  return base::Error(ErrInvalidShortcut).WithDetail(detail);
}

std::vector<std::string_view> ShortcutKeyNames() {
  std::vector<std::string_view> names;
  // The views stay valid after the return because they point into the static table, not into a
  // local copy.
  for (const KeyName& k : keyTable()) names.push_back(k.name);
  return names;
}

std::string DisplayShortcut(std::string_view text) {
  std::string out(text);
  bool pieceStart = true;
  for (char& c : out) {
    if (pieceStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Set after the letter is handled, so a "+" affects only the next character: "ctrl+page_up"
    // becomes "Ctrl+Page_up".
    pieceStart = c == '+';
  }
  return out;
}

}  // namespace vellumix::domain
