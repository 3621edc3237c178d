// ParseShortcut and the two name tables it reads.

#include <locale.h>
#include <array>
#include <clocale>
#include <cwctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "hotkeys/manager.h"

namespace vellumix::hotkeys {
namespace {

struct ModifierName {
  std::string_view name;
  std::uint32_t mask;
};

// Names that share a mask are aliases: ParseShortcut compares masks, so "alt+option+a" fails as a
// duplicate. Entries must be lowercase, because text with capitals is refused before this table is
// read.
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
  std::string name;
  std::uint32_t keysym;
};

// Every key name except the single letters, which are looked up by their ASCII code. Built once;
// never changed afterwards.
const std::vector<KeyName>& keyTable() {
  static const std::vector<KeyName> table = [] {
    std::vector<KeyName> t;
    for (char d = '0'; d <= '9'; ++d)
      t.push_back({std::string(1, d), static_cast<std::uint32_t>(d)});
    // The function keys have consecutive keysyms, so f1 gives 0xffbe and f12 gives 0xffbe + 11 =
    // 0xffc9.
    for (std::uint32_t n = 1; n <= 12; ++n) t.push_back({"f" + std::to_string(n), 0xffbe + n - 1});
    t.push_back({"return", 0xff0d});
    t.push_back({"space", 0x20});
    t.push_back({"tab", 0xff09});
    t.push_back({"escape", 0xff1b});
    return t;
  }();
  return table;
}

// Lower-casing of one code point by the Unicode simple case mapping, independent of the
// process locale.
char32_t lowerCodePoint(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  // Created on the first non-ASCII character and kept for the life of the process. If the locale
  // cannot be created, such characters come back unchanged and so count as lowercase.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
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

// Every failure of ParseShortcut is built here, so callers can rely on one error kind, with the
// detail varying.
base::Error invalid(std::string_view detail) {
  return base::Error(ErrInvalidShortcut).WithDetail(detail);
}

}  // namespace

// Capitalises an ASCII letter at the start and after each '+', so "ctrl+shift+f5" becomes
// "Ctrl+Shift+F5". Nothing is validated, and the result is for showing only: ParseShortcut refuses
// capitals.
std::string DisplayShortcut(std::string_view text) {
  std::string out(text);
  bool pieceStart = true;
  for (char& c : out) {
    if (pieceStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    pieceStart = c == '+';
  }
  return out;
}

base::Result<Shortcut> ParseShortcut(std::string_view text) {
  if (text.empty()) return invalid("empty string");
  const std::string quoted = base::Quote(text);
  // Runs before the split so that "Ctrl+a" is reported as a case error and not as an unknown
  // modifier.
  if (changesWhenLowered(text)) {
    return invalid(quoted + " must be lowercase (got uppercase characters)");
  }
  const std::vector<std::string_view> pieces = base::Split(text, '+');
  if (pieces.size() < 2) return invalid(quoted + " must have at least one modifier and one key");
  // Positions in the message count from 0. Since '+' is the separator, it cannot itself be named
  // as a key.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].empty()) {
      return invalid(quoted + " has empty segment at position " + std::to_string(i));
    }
  }

  Shortcut sc;
  sc.Raw = std::string(text);
  std::uint32_t seen = 0;
  // Stops before the last piece, which is the key; "ctrl+shift" therefore fails later with unknown
  // key "shift".
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const ModifierName* found = nullptr;
    for (const ModifierName& m : kModifiers) {
      if (m.name == pieces[i]) found = &m;
    }
    if (found == nullptr) {
      return invalid(quoted + " has unknown modifier " + base::Quote(pieces[i]) +
                     " (known: ctrl, shift, alt, super)");
    }
    if ((seen & found->mask) != 0) {
      return invalid(quoted + " has duplicate modifier " + base::Quote(pieces[i]));
    }
    seen |= found->mask;
    // Modifiers keep the order in which they were typed.
    sc.Mods.push_back(found->mask);
  }

  const std::string_view key = pieces.back();
  // A letter's keysym equals its ASCII code, so "a" gives 0x61. Digits are found in the table
  // instead.
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
    sc.Key = static_cast<std::uint32_t>(key[0]);
    return sc;
  }
  for (const KeyName& k : keyTable()) {
    if (k.name == key) {
      sc.Key = k.keysym;
      return sc;
    }
  }
  return invalid(quoted + " has unknown key " + base::Quote(key));
}

}  // namespace vellumix::hotkeys
