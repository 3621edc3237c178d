/*
 * Checks the parser that turns a text such as "ctrl+shift+v" into modifier masks and a key code,
 * and the function that capitalises a shortcut for display. Two tables pin exact parser results:
 * accepted texts with their masks and key, and refused texts with their whole message. A last test
 * feeds the parser generated texts; having no expected result for each, it checks general
 * properties of accepted ones and lets isSpecifiedFailure rebuild the permitted messages for
 * refused ones. The tests share no state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/hotkeys/manager.h"
#include "support/matchers.h"

namespace vellumix::hotkeys {
namespace {

using ::testing::ElementsAreArray;
using vellumix::testing::ErrorIs;
using vellumix::testing::ErrorMessage;

// Mods holds one mask per modifier in the order written, not sorted or combined:
// "shift+alt+ctrl+super+return" expects 1, 8, 4, 64. For letters and digits the key is the
// character's ASCII code, so "v" is 0x76; function keys count up from f1 at 0xffbe, which puts f12
// at 0xffbe + 11 = 0xffc9.
struct GoodCase {
  std::string text;
  std::vector<std::uint32_t> mods;
  std::uint32_t key;
};

// Aliases share a mask: control equals ctrl (4), option equals alt (8), and meta and win equal
// super (64).
TEST(ParseShortcut, AcceptsEveryModifierNameAndKeyKind) {
  const std::vector<GoodCase> cases = {
      {"ctrl+shift+v", {4, 1}, 0x76},
      {"super+f12", {64}, 0xffc9},
      {"alt+1", {8}, 0x31},
      {"ctrl+0", {4}, 0x30},
      {"ctrl+9", {4}, 0x39},
      {"control+a", {4}, 0x61},
      {"option+z", {8}, 0x7a},
      {"meta+f1", {64}, 0xffbe},
      {"win+f10", {64}, 0xffc7},
      {"shift+alt+ctrl+super+return", {1, 8, 4, 64}, 0xff0d},
      {"ctrl+space", {4}, 0x20},
      {"alt+tab", {8}, 0xff09},
      {"shift+escape", {1}, 0xff1b},
      // The editing, arrow, punctuation and keypad keys the grab knows.
      {"ctrl+insert", {4}, 0xff63},
      {"ctrl+alt+home", {4, 8}, 0xff50},
      {"super+end", {64}, 0xff57},
      {"ctrl+page_up", {4}, 0xff55},
      {"ctrl+page_down", {4}, 0xff56},
      {"alt+delete", {8}, 0xffff},
      {"ctrl+up", {4}, 0xff52},
      {"shift+alt+left", {1, 8}, 0xff51},
      {"ctrl+backspace", {4}, 0xff08},
      {"ctrl+minus", {4}, 0x2d},
      {"ctrl+-", {4}, 0x2d},
      {"ctrl+alt+/", {4, 8}, 0x2f},
      {"super+period", {64}, 0x2e},
      {"ctrl+kp_5", {4}, 0xffb5},
      {"ctrl+kp_enter", {4}, 0xff8d},
      {"ctrl+kp_add", {4}, 0xffab},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto sc = ParseShortcut(c.text);
    ASSERT_TRUE(sc.has_value()) << sc.error().Message();
    // The text stays as written even where an alias was used: "control+a" does not become
    // "ctrl+a", though both give mask 4.
    EXPECT_EQ(sc->Raw, c.text);
    EXPECT_EQ(sc->String(), c.text);
    EXPECT_THAT(sc->Mods, ElementsAreArray(c.mods));
    EXPECT_EQ(sc->Key, c.key);
  }
}

// Only the first letter of a piece changes, so a digit stays as it is. The function does not
// validate: it takes "Ctrl+Shift+V", which ParseShortcut refuses.
TEST(DisplayShortcut, UpperCasesTheFirstLetterOfEachPiece) {
  const std::pair<std::string, std::string> cases[] = {
      {"ctrl+shift+v", "Ctrl+Shift+V"}, {"super+f5", "Super+F5"},
      {"alt+space", "Alt+Space"},       {"ctrl+alt+1", "Ctrl+Alt+1"},
      {"Ctrl+Shift+V", "Ctrl+Shift+V"}, {"", ""},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(DisplayShortcut(raw), want) << raw;
}

TEST(ParseShortcut, ReportsEachFailureWithItsMessage) {
  const std::string p = "hotkeys: invalid shortcut string: ";
  // Where a text breaks several rules, the expected message fixes which check comes first:
  // "ctrl+V" reports the capital and not an unknown key. Positions count from 0, so "ctrl+shift+"
  // is empty at 2. The last piece is taken as the key and those before it as modifiers, hence the
  // unknown modifier "v" in "ctrl+v+shift". Duplicates are found by meaning, and the message names
  // the later word, as in "super+win+v".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", p + "empty string"},
      {"Ctrl+v", p + "\"Ctrl+v\" must be lowercase (got uppercase characters)"},
      {"ctrl+V", p + "\"ctrl+V\" must be lowercase (got uppercase characters)"},
      // Non-ASCII capitals count too, and so do bytes that are not UTF-8.
      {"ctrl+\xc3\x84", p + "\"ctrl+Ä\" must be lowercase (got uppercase characters)"},
      {"ctrl+\xff", p + "\"ctrl+\\xff\" must be lowercase (got uppercase characters)"},
      {"v", p + "\"v\" must have at least one modifier and one key"},
      {"ctrl", p + "\"ctrl\" must have at least one modifier and one key"},
      {"+v", p + "\"+v\" has empty segment at position 0"},
      {"ctrl+", p + "\"ctrl+\" has empty segment at position 1"},
      {"ctrl+shift+", p + "\"ctrl+shift+\" has empty segment at position 2"},
      {"ctrl++v", p + "\"ctrl++v\" has empty segment at position 1"},
      {"+", p + "\"+\" has empty segment at position 0"},
      // The empty piece is reported before an unknown modifier that comes earlier.
      {"hyper++v", p + "\"hyper++v\" has empty segment at position 1"},
      {"ctrl+control+v", p + "\"ctrl+control+v\" has duplicate modifier \"control\""},
      {"super+win+v", p + "\"super+win+v\" has duplicate modifier \"win\""},
      {"shift+shift+v", p + "\"shift+shift+v\" has duplicate modifier \"shift\""},
      {"hyper+v",
       p + "\"hyper+v\" has unknown modifier \"hyper\" (known: ctrl, shift, alt, super)"},
      {"ctrl + v",
       p + "\"ctrl + v\" has unknown modifier \"ctrl \" (known: ctrl, shift, alt, super)"},
      {"ctrl+v+shift",
       p + "\"ctrl+v+shift\" has unknown modifier \"v\" (known: ctrl, shift, alt, super)"},
      {"ctrl+enter", p + "\"ctrl+enter\" has unknown key \"enter\""},
      {"ctrl+esc", p + "\"ctrl+esc\" has unknown key \"esc\""},
      {"ctrl+shift+?", p + "\"ctrl+shift+?\" has unknown key \"?\""},
      {"ctrl+f13", p + "\"ctrl+f13\" has unknown key \"f13\""},
      {"ctrl+f0", p + "\"ctrl+f0\" has unknown key \"f0\""},
      {"ctrl+pageup", p + "\"ctrl+pageup\" has unknown key \"pageup\""},
      {"ctrl+kp_10", p + "\"ctrl+kp_10\" has unknown key \"kp_10\""},
      {"ctrl+ab", p + "\"ctrl+ab\" has unknown key \"ab\""},
      {"ctrl+ä", p + "\"ctrl+ä\" has unknown key \"ä\""},
      {"ctrl+\t", p + "\"ctrl+\\t\" has unknown key \"\\t\""},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto sc = ParseShortcut(text);
    EXPECT_THAT(sc, ErrorIs(ErrInvalidShortcut));
    EXPECT_THAT(sc, ErrorMessage(message));
  }
}

// Whether `message` is one of the messages the parser may give for `text`.
bool isSpecifiedFailure(const std::string& text, const std::string& message) {
  const std::string p = "hotkeys: invalid shortcut string: ";
  if (message.rfind(p, 0) != 0) return false;
  std::string rest = message.substr(p.size());
  // Only the message for an empty text does not quote the text, so this case must be settled
  // before the quoted form is required.
  if (text.empty()) return rest == "empty string";
  // The comparison relies on the parser quoting the way base::Quote does, with a tab shown as \t
  // and a stray byte as \xff.
  const std::string q = base::Quote(text);
  if (rest.rfind(q + " ", 0) != 0) return false;
  rest = rest.substr(q.size() + 1);
  if (rest == "must be lowercase (got uppercase characters)") return true;
  if (rest == "must have at least one modifier and one key") return true;
  const std::string seg = "has empty segment at position ";
  if (rest.rfind(seg, 0) == 0) {
    const std::string n = rest.substr(seg.size());
    // Checks only that a number follows; the table of failures above pins the positions
    // themselves.
    return !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
  }
  // The remaining forms quote one piece of the text.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Splits as the parser's positions suggest: "ctrl++v" gives "ctrl", then an empty piece between
  // the two plus signs, then "v" from the line after the loop.
  for (std::size_t at; (at = text.find('+', start)) != std::string::npos; start = at + 1) {
    pieces.push_back(text.substr(start, at - start));
  }
  // Runs even when start equals the length, which is valid for substr and gives the empty last
  // piece of a text ending in "+".
  pieces.push_back(text.substr(start));
  for (const auto& piece : pieces) {
    const std::string pq = base::Quote(piece);
    if (rest == "has unknown modifier " + pq + " (known: ctrl, shift, alt, super)") return true;
    if (rest == "has duplicate modifier " + pq) return true;
    if (rest == "has unknown key " + pq) return true;
  }
  return false;
}

// Ten thousand generated texts, built from shortcut-like pieces, capitals, white space,
// multi-byte and invalid UTF-8: the parser never crashes, accepts only what keeps its text, and
// every failure is one of its specified messages.
TEST(ParseShortcut, GeneratedTextsGiveOnlySpecifiedResults) {
  // "+" is listed three times among the 40 entries, so that random runs of fragments split into
  // pieces more often.
  const std::vector<std::string> fragments = {
      "ctrl",   "control", "shift", "alt",    "option", "super", "meta", "win",  "hyper", "+",
      "+",      "+",       "v",     "a",      "z",      "1",     "0",    "f1",   "f12",   "f13",
      "return", "tab",     "space", "escape", "esc",    "enter", "V",    "Ctrl", " ",     "\t",
      "?",      "ä",       "Ä",     "\xff",   "\xc3",   "\"",    "\\",   "\n",   "ß",     "İ",
  };
  // Eight of these 20 names are modifiers and six are keys, so a two-piece text is valid with a
  // chance of 0.4 * 0.3 = 12%. About 1250 such texts are made, or some 150 accepted ones before
  // byte changes. Adding more invalid names lowers this towards the minimum of 100 asked for at
  // the end.
  const std::vector<std::string> names = {
      "ctrl", "control", "shift", "alt",   "option", "super", "meta", "win", "v", "q",
      "7",    "f5",      "tab",   "space", "hyper",  "enter", "F1",   "",    "ä", "x ",
  };
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pickFragment(0, fragments.size() - 1);
  std::uniform_int_distribution<std::size_t> pickName(0, names.size() - 1);
  std::uniform_int_distribution<int> len(0, 7);
  std::uniform_int_distribution<int> byte(0, 255);
  int accepted = 0;
  for (int i = 0; i < 10000; ++i) {
    std::string text;
    // Used in two ways: n % 4 + 1 joined names in even rounds, and n fragments in odd rounds,
    // where 0 gives the empty text.
    const int n = len(rng);
    if (i % 2 == 0) {
      // Pieces joined by "+", the way shortcuts are written, sometimes with one byte changed.
      for (int k = 0; k <= n % 4; ++k) text += (k > 0 ? "+" : "") + names[pickName(rng)];
      // One round in eight on average changes a byte. The text can be empty here, when the single
      // name drawn is "", and the remainder by its size would then divide by zero.
      if (len(rng) == 0 && !text.empty()) {
        text[static_cast<std::size_t>(byte(rng)) % text.size()] = static_cast<char>(byte(rng));
      }
    } else {
      for (int k = 0; k < n; ++k) {
        if (len(rng) == 0) {
          text.push_back(static_cast<char>(byte(rng)));
        } else {
          text += fragments[pickFragment(rng)];
        }
      }
    }
    auto sc = ParseShortcut(text);
    if (sc.has_value()) {
      ++accepted;
      EXPECT_EQ(sc->Raw, text);
      // A text with k plus signs has k + 1 pieces, the last being the key, so it must give k
      // modifiers: "ctrl+alt+v" has two of each.
      EXPECT_EQ(sc->Mods.size(),
                static_cast<std::size_t>(std::count(text.begin(), text.end(), '+')));
      EXPECT_NE(sc->Key, 0u) << text;
    } else {
      // Quoted because the text may hold control characters or invalid UTF-8 that would garble the
      // test output.
      EXPECT_TRUE(sc.error().Is(ErrInvalidShortcut)) << base::Quote(text);
      EXPECT_TRUE(isSpecifiedFailure(text, sc.error().Message()))
          << base::Quote(text) << " gave " << sc.error().Message();
    }
  }
  // The generator must reach the accepting path often, or the table proves little.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace vellumix::hotkeys
