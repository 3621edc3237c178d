#pragma once
// The grammar of a shortcut text such as "ctrl+shift+v": modifier names, then one key name, joined
// by "+". It is the one grammar of the program: the settings validation accepts exactly what
// ParseShortcut accepts, and the hotkey manager grabs what ParseShortcut returns, so a shortcut
// the grab code does not know can never be stored.
//
// Pure: no X connection is needed to parse; the X11 modifier masks and keysyms are constants.
//
// THREAD-SAFETY: constant tables and pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vellumix::domain {

inline constexpr base::ErrorKind ErrInvalidShortcut{"hotkeys: invalid shortcut string"};

// The popup shortcut of a fresh installation, and the first one tried when the stored one cannot
// be grabbed.
inline constexpr std::string_view kDefaultPopupShortcut = "ctrl+shift+v";

// X11 core modifier masks.
inline constexpr std::uint32_t kModShift = 1;   // ShiftMask
inline constexpr std::uint32_t kModCtrl = 4;    // ControlMask
inline constexpr std::uint32_t kModAlt = 8;     // Mod1Mask
inline constexpr std::uint32_t kModSuper = 64;  // Mod4Mask

// A parsed shortcut. A plain value, copied freely.
struct Shortcut {
  // The text exactly as parsed; also the identity of a registration.
  std::string Raw;
  // One X11 modifier mask per modifier piece, in the order written.
  std::vector<std::uint32_t> Mods;
  // The X11 keysym of the key piece.
  std::uint32_t Key = 0;

  const std::string& String() const { return Raw; }
  bool operator==(const Shortcut&) const = default;
};

// The first rule a text breaks, in the order the rules are checked.
struct ShortcutFault {
  enum class Rule {
    Empty,              // the text is empty
    Uppercase,          // the text changes when lower-cased (invalid UTF-8 counts as a change)
    TooFewPieces,       // fewer than two pieces between the "+" signs
    EmptySegment,       // a leading, trailing or doubled "+": `position` is the empty piece's index
    UnknownModifier,    // `piece` is not a modifier name
    DuplicateModifier,  // `piece` repeats a modifier given before (or another name of it)
    UnknownKey,         // `piece`, the last one, is not a key name
  };
  Rule rule = Rule::Empty;
  std::string piece;
  std::size_t position = 0;
};

// Checks `text` against the grammar. Nothing is trimmed or lower-cased. Returns the first fault,
// or nothing when the text is a shortcut.
std::optional<ShortcutFault> FindShortcutFault(std::string_view text);

// Parses a shortcut text. Every failure wraps ErrInvalidShortcut, whose text comes first
// (<invalid> below), followed by the quoted text (<text>) and the quoted piece at fault:
//   "<invalid>: empty string", "<invalid>: <text> must be lowercase (got uppercase characters)",
//   "<invalid>: <text> must have at least one modifier and one key",
//   "<invalid>: <text> has empty segment at position <n>",
//   "<invalid>: <text> has unknown modifier <piece> (known: ctrl, shift, alt, super)",
//   "<invalid>: <text> has duplicate modifier <piece>", "<invalid>: <text> has unknown key
//   <piece>".
base::Result<Shortcut> ParseShortcut(std::string_view text);

// Every key name the grammar knows but the single letters "a" to "z": digits, f1 to f12, the
// editing and arrow keys (insert, delete, home, end, page_up, page_down, up, down, left, right),
// return, space, tab, escape, backspace, pause, print, menu, the punctuation keys by name (minus,
// equal, bracketleft, bracketright, backslash, semicolon, apostrophe, grave, comma, period,
// slash) and as their character, and the keypad (kp_0 to kp_9, kp_add, kp_subtract,
// kp_multiply, kp_divide, kp_decimal, kp_enter).
std::vector<std::string_view> ShortcutKeyNames();

// A shortcut text as people write it in a menu or a message: each piece's first letter upper-case
// ("ctrl+shift+v" reads "Ctrl+Shift+V", "super+f5" reads "Super+F5"). Any text is accepted.
std::string DisplayShortcut(std::string_view text);

}  // namespace vellumix::domain
