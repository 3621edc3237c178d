#include "platform/x11/input.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "platform/session.h"
#include "platform/x11/connect.h"
#include "platform/x11/resource.h"
#include "platform/x11/window_queries.h"

namespace vellumix::x11 {

namespace {

using Clock = std::chrono::steady_clock;
using Modifier = KeyCombination::Modifier;

template <class T>
struct FreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// ---------------------------------------------------------------------------------------------
// Key names

// Keysyms by the names X gives them (X11/keysymdef.h), for the keys a paste or a test may send.
// Single letters and digits are their own keysyms and are not listed.
struct NamedKeysym {
  std::string_view name;
  std::uint32_t keysym;
};
constexpr NamedKeysym kKeysyms[] = {
    {"space", 0x20},
    {"exclam", 0x21},
    {"quotedbl", 0x22},
    {"numbersign", 0x23},
    {"dollar", 0x24},
    {"percent", 0x25},
    {"ampersand", 0x26},
    {"apostrophe", 0x27},
    {"parenleft", 0x28},
    {"parenright", 0x29},
    {"asterisk", 0x2a},
    {"plus", 0x2b},
    {"comma", 0x2c},
    {"minus", 0x2d},
    {"period", 0x2e},
    {"slash", 0x2f},
    {"colon", 0x3a},
    {"semicolon", 0x3b},
    {"less", 0x3c},
    {"equal", 0x3d},
    {"greater", 0x3e},
    {"question", 0x3f},
    {"at", 0x40},
    {"bracketleft", 0x5b},
    {"backslash", 0x5c},
    {"bracketright", 0x5d},
    {"asciicircum", 0x5e},
    {"underscore", 0x5f},
    {"grave", 0x60},
    {"braceleft", 0x7b},
    {"bar", 0x7c},
    {"braceright", 0x7d},
    {"asciitilde", 0x7e},
    {"EuroSign", 0x20ac},
    {"ISO_Level3_Shift", 0xfe03},
    {"BackSpace", 0xff08},
    {"Tab", 0xff09},
    {"Linefeed", 0xff0a},
    {"Clear", 0xff0b},
    {"Return", 0xff0d},
    {"Pause", 0xff13},
    {"Scroll_Lock", 0xff14},
    {"Sys_Req", 0xff15},
    {"Escape", 0xff1b},
    {"Home", 0xff50},
    {"Left", 0xff51},
    {"Up", 0xff52},
    {"Right", 0xff53},
    {"Down", 0xff54},
    {"Prior", 0xff55},
    {"Page_Up", 0xff55},
    {"Next", 0xff56},
    {"Page_Down", 0xff56},
    {"End", 0xff57},
    {"Begin", 0xff58},
    {"Select", 0xff60},
    {"Print", 0xff61},
    {"Execute", 0xff62},
    {"Insert", 0xff63},
    {"Undo", 0xff65},
    {"Redo", 0xff66},
    {"Menu", 0xff67},
    {"Find", 0xff68},
    {"Cancel", 0xff69},
    {"Help", 0xff6a},
    {"Break", 0xff6b},
    {"Num_Lock", 0xff7f},
    {"KP_Enter", 0xff8d},
    {"Shift_L", 0xffe1},
    {"Shift_R", 0xffe2},
    {"Control_L", 0xffe3},
    {"Control_R", 0xffe4},
    {"Caps_Lock", 0xffe5},
    {"Shift_Lock", 0xffe6},
    {"Meta_L", 0xffe7},
    {"Meta_R", 0xffe8},
    {"Alt_L", 0xffe9},
    {"Alt_R", 0xffea},
    {"Super_L", 0xffeb},
    {"Super_R", 0xffec},
    {"Hyper_L", 0xffed},
    {"Hyper_R", 0xffee},
    {"Delete", 0xffff},
    {"XF86Copy", 0x1008ff57},
    {"XF86Cut", 0x1008ff58},
    {"XF86Paste", 0x1008ff6d},
};

constexpr std::uint32_t kNoSymbol = 0;
constexpr std::uint32_t kCapsLock = 0xffe5;
constexpr std::uint32_t kShiftLock = 0xffe6;
constexpr std::uint32_t kNumLock = 0xff7f;
constexpr std::uint32_t kScrollLock = 0xff14;
// Unicode keysyms: 0x01000000 plus the code point, for code points outside Latin-1.
constexpr std::uint32_t kUnicodeKeysyms = 0x01000000;

std::optional<std::uint32_t> parseHex(std::string_view digits) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// The keysym a key name stands for, read as XStringToKeysym reads it, for the names above.
std::optional<std::uint32_t> keysymNamed(std::string_view name) {
  if (name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return c;
    return std::nullopt;
  }
  for (const NamedKeysym& k : kKeysyms) {
    if (k.name == name) return k.keysym;
  }
  if (name.size() >= 3 && name.size() <= 10 && name.starts_with("0x")) {
    return parseHex(name.substr(2));
  }
  if (name.size() >= 2 && name.size() <= 7 && name[0] == 'U') {
    // Latin-1 code points have keysyms of their own value; the rest the Unicode range.
    auto cp = parseHex(name.substr(1));
    if (!cp || *cp > 0x10ffff) return std::nullopt;
    if ((*cp >= 0x20 && *cp <= 0x7e) || (*cp >= 0xa0 && *cp <= 0xff)) return *cp;
    return kUnicodeKeysyms + *cp;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The connection

struct Atoms {
  xcb_atom_t activeWindow = XCB_NONE;
  xcb_atom_t supported = XCB_NONE;
  xcb_atom_t supportingWMCheck = XCB_NONE;
  xcb_atom_t wmPID = XCB_NONE;
  xcb_atom_t timestamp = XCB_NONE;
};

// The process's input connection. Every member is guarded by mu.
struct Shared {
  base::Mutex mu;
  xcb_connection_t* conn GUARDED_BY(mu) = nullptr;
  std::string display GUARDED_BY(mu);  // the DISPLAY it was opened for
  xcb_window_t root GUARDED_BY(mu) = XCB_NONE;
  Atoms atoms GUARDED_BY(mu);
  // A window of this connection's own whose property changes give the server's time.
  xcb_window_t clock GUARDED_BY(mu) = XCB_NONE;
  std::optional<bool> xtest GUARDED_BY(mu);  // asked once per connection
  std::optional<bool> res GUARDED_BY(mu);
};

Shared& shared() {
  // Never destroyed: the connection may be in use by a task while static destructors run.
  static auto* s = new Shared;
  return *s;
}

void closeLocked(Shared& s) REQUIRES(s.mu) {
  if (s.conn != nullptr) xcb_disconnect(s.conn);
  s.conn = nullptr;
  s.display.clear();
  s.root = XCB_NONE;
  s.atoms = {};
  s.clock = XCB_NONE;
  s.xtest.reset();
  s.res.reset();
}

// The connection for the current DISPLAY, opened when there is none, the display changed or the
// old one broke.
base::Status connectLocked(Shared& s) REQUIRES(s.mu) {
  const std::string display = platform::XDisplayName();
  if (s.conn != nullptr && (display != s.display || xcb_connection_has_error(s.conn) != 0)) {
    closeLocked(s);
  }
  if (s.conn != nullptr) return base::Ok();
  if (display.empty()) return base::Error(ErrNoDisplay);
  auto connected = detail::ConnectTo(display);
  if (!connected) return base::Error(ErrNoDisplay);
  xcb_connection_t* conn = connected->conn.release();
  s.conn = conn;
  s.display = display;
  s.root = connected->root;
  // All names asked at once: one round trip.
  const std::pair<xcb_atom_t*, std::string_view> names[] = {
      {&s.atoms.activeWindow, "_NET_ACTIVE_WINDOW"},
      {&s.atoms.supported, "_NET_SUPPORTED"},
      {&s.atoms.supportingWMCheck, "_NET_SUPPORTING_WM_CHECK"},
      {&s.atoms.wmPID, "_NET_WM_PID"},
      {&s.atoms.timestamp, "_VELLUMIX_TIMESTAMP"},
  };
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const auto& [atom, name] : names) {
    cookies.push_back(
        xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  }
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookies[i], nullptr));
    *names[i].first = reply ? reply->atom : XCB_NONE;
  }
  s.clock = xcb_generate_id(conn);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, s.clock, s.root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(conn);
  return base::Ok();
}

base::Error requestError(xcb_generic_error_t* err) {
  const int code = err != nullptr ? err->error_code : 0;
  std::free(err);
  if (code == XCB_WINDOW) return base::Error(ErrNoSuchWindow);
  return base::Error("X error " + std::to_string(code));
}

// Throws away the events that arrived since the last call: MappingNotify (sent to every client;
// the keyboard map is read afresh on every key stroke anyway) and the tail of an activation's.
void drainEvents(Shared& s) REQUIRES(s.mu) {
  while (xcb_generic_event_t* ev = xcb_poll_for_event(s.conn)) std::free(ev);
}

// Waits for an event `match` accepts, until `deadline`. Other events are thrown away.
template <class Match>
bool waitForEvent(Shared& s, Clock::time_point deadline, Match match) REQUIRES(s.mu) {
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(s.conn)) {
      const bool matched = match(ev);
      std::free(ev);
      if (matched) return true;
    }
    if (xcb_connection_has_error(s.conn) != 0) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{xcb_get_file_descriptor(s.conn), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

// Waits until the server processed everything sent so far.
base::Status syncLocked(Shared& s) REQUIRES(s.mu) {
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(s.conn, xcb_get_input_focus(s.conn), nullptr));
  if (!reply) return base::Error("connection lost");
  return base::Ok();
}

// Runs query(s) under the lock on the connection for the current DISPLAY, once more on a new
// connection when the old one turns out broken (the server ended and another started on the same
// display), as window_queries.cpp does.
template <class Query>
auto onConnection(Query query) -> decltype(query(std::declval<Shared&>())) {
  Shared& s = shared();
  base::MutexLock g(s.mu);
  VX_TRY(connectLocked(s));
  drainEvents(s);
  auto result = query(s);
  if (result || xcb_connection_has_error(s.conn) == 0) return result;
  closeLocked(s);
  VX_TRY(connectLocked(s));
  return query(s);
}

// The 32-bit values of a property, or nothing when it is missing or of another format.
base::Result<std::vector<std::uint32_t>> property32(Shared& s, xcb_window_t window, xcb_atom_t atom,
                                                    xcb_atom_t type, std::uint32_t maxItems)
    REQUIRES(s.mu) {
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      s.conn, xcb_get_property(s.conn, 0, window, atom, type, 0, maxItems), &err));
  if (!reply) return requestError(err);
  std::vector<std::uint32_t> out;
  if (reply->type == type && reply->format == 32) {
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    out.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
  }
  return out;
}

xcb_window_t activeWindowLocked(Shared& s) REQUIRES(s.mu) {
  auto active = property32(s, s.root, s.atoms.activeWindow, XCB_ATOM_WINDOW, 1);
  return active && !active->empty() ? active->front() : XCB_NONE;
}

// ---------------------------------------------------------------------------------------------
// Key strokes

// The keyboard as the server has it at this moment.
struct Keyboard {
  Reply<xcb_get_keyboard_mapping_reply_t> map;
  Reply<xcb_get_modifier_mapping_reply_t> modifiers;
  Reply<xcb_query_keymap_reply_t> pressed;
  xcb_keycode_t minKeycode = 0;

  // The keysym in `column` of `keycode`, with the core protocol's rule that a lone lower-case
  // letter in the first column stands for its upper case in the second as well.
  std::uint32_t Keysym(xcb_keycode_t keycode, int column) const {
    const int perKeycode = map->keysyms_per_keycode;
    if (keycode < minKeycode || column >= perKeycode) return kNoSymbol;
    const auto* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const std::size_t row = static_cast<std::size_t>(keycode - minKeycode) * perKeycode;
    if (row + perKeycode >
        static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(map.get()))) {
      return kNoSymbol;
    }
    std::uint32_t sym = syms[row + column];
    if (column == 1 && sym == kNoSymbol && perKeycode > 1) {
      const std::uint32_t lower = syms[row];
      if (lower >= 'a' && lower <= 'z') sym = lower - 'a' + 'A';
    }
    return sym;
  }

  int KeycodeCount() const {
    return map->keysyms_per_keycode == 0
               ? 0
               : xcb_get_keyboard_mapping_keysyms_length(map.get()) / map->keysyms_per_keycode;
  }

  bool IsPressed(xcb_keycode_t keycode) const {
    return (pressed->keys[keycode / 8] & (1u << (keycode % 8))) != 0;
  }

  // The keycodes of modifier row `row` (0 Shift, 1 Lock, 2 Control, 3-7 Mod1-Mod5); 0 is unused.
  std::vector<xcb_keycode_t> Row(int row) const {
    const int perModifier = modifiers->keycodes_per_modifier;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    std::vector<xcb_keycode_t> out;
    for (int i = 0; i < perModifier; ++i) {
      if (codes[row * perModifier + i] != 0) out.push_back(codes[row * perModifier + i]);
    }
    return out;
  }
};

constexpr int kShiftRow = 0;
constexpr int kLockRow = 1;
constexpr int kControlRow = 2;
constexpr int kRows = 8;

base::Result<Keyboard> readKeyboard(Shared& s) REQUIRES(s.mu) {
  const xcb_setup_t* setup = xcb_get_setup(s.conn);
  // Three requests, one round trip.
  auto mapCookie = xcb_get_keyboard_mapping(
      s.conn, setup->min_keycode,
      static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
  auto modCookie = xcb_get_modifier_mapping(s.conn);
  auto keymapCookie = xcb_query_keymap(s.conn);
  Keyboard k;
  k.minKeycode = setup->min_keycode;
  k.map.reset(xcb_get_keyboard_mapping_reply(s.conn, mapCookie, nullptr));
  k.modifiers.reset(xcb_get_modifier_mapping_reply(s.conn, modCookie, nullptr));
  k.pressed.reset(xcb_query_keymap_reply(s.conn, keymapCookie, nullptr));
  if (!k.map || !k.modifiers || !k.pressed) return base::Error("cannot read the keyboard map");
  return k;
}

struct KeyFound {
  xcb_keycode_t keycode = 0;
  bool needsShift = false;
};

// The key that gives `keysym` in the first group without AltGr: unshifted if any key does,
// otherwise shifted.
std::optional<KeyFound> findKey(const Keyboard& k, std::uint32_t keysym) {
  const int count = k.KeycodeCount();
  for (int column = 0; column < 2; ++column) {
    for (int i = 0; i < count; ++i) {
      const auto keycode = static_cast<xcb_keycode_t>(k.minKeycode + i);
      if (k.Keysym(keycode, column) == keysym) return KeyFound{keycode, column == 1};
    }
  }
  return std::nullopt;
}

// The modifier row a modifier of the combination acts through, and the key that sets it: for
// alt and super the row is whichever of Mod1-Mod5 holds a key with their keysyms.
struct ModifierKey {
  int row = 0;
  xcb_keycode_t keycode = 0;
};

std::optional<ModifierKey> findModifier(const Keyboard& k, Modifier m) {
  std::vector<std::uint32_t> keysyms;
  std::vector<int> rows;
  switch (m) {
    case Modifier::Ctrl:
      keysyms = {0xffe3, 0xffe4};  // Control_L, Control_R
      rows = {kControlRow};
      break;
    case Modifier::Shift:
      keysyms = {0xffe1, 0xffe2};  // Shift_L, Shift_R
      rows = {kShiftRow};
      break;
    case Modifier::Alt:
      keysyms = {0xffe9, 0xffea, 0xffe7};  // Alt_L, Alt_R, Meta_L
      rows = {3, 4, 5, 6, 7};
      break;
    case Modifier::Super:
      keysyms = {0xffeb, 0xffec};  // Super_L, Super_R
      rows = {3, 4, 5, 6, 7};
      break;
  }
  for (std::uint32_t want : keysyms) {
    for (int row : rows) {
      for (xcb_keycode_t keycode : k.Row(row)) {
        if (k.Keysym(keycode, 0) == want || k.Keysym(keycode, 1) == want) {
          return ModifierKey{row, keycode};
        }
      }
    }
  }
  return std::nullopt;
}

bool isLockKey(const Keyboard& k, xcb_keycode_t keycode) {
  for (int column = 0; column < 2; ++column) {
    const std::uint32_t sym = k.Keysym(keycode, column);
    if (sym == kCapsLock || sym == kShiftLock || sym == kNumLock || sym == kScrollLock) return true;
  }
  return false;
}

struct KeyEvent {
  std::uint8_t type;  // XCB_KEY_PRESS or XCB_KEY_RELEASE
  xcb_keycode_t keycode;
};

// Every key event of the stroke, in order.
base::Result<std::vector<KeyEvent>> planStroke(const Keyboard& k, const KeyCombination& combo) {
  const auto key = findKey(k, combo.keysym);
  if (!key) {
    return base::Error(ErrNoKeycode).WithDetail(fmt::format("keysym 0x{:x}", combo.keysym));
  }
  std::vector<Modifier> wanted = combo.modifiers;
  if (key->needsShift && std::find(wanted.begin(), wanted.end(), Modifier::Shift) == wanted.end()) {
    wanted.push_back(Modifier::Shift);
  }
  std::vector<ModifierKey> modifierKeys;
  std::array<bool, kRows> wantedRows{};
  for (Modifier m : wanted) {
    auto found = findModifier(k, m);
    if (!found) return base::Error(ErrNoKeycode).WithDetail("no key for a modifier");
    modifierKeys.push_back(*found);
    wantedRows[static_cast<std::size_t>(found->row)] = true;
  }

  // Modifier keys held down now: those of rows the combination does not use are let go for the
  // stroke; a row the combination uses that is already held needs no press of ours.
  std::vector<xcb_keycode_t> letGo;
  std::array<bool, kRows> heldRows{};
  for (int row = 0; row < kRows; ++row) {
    if (row == kLockRow) continue;
    for (xcb_keycode_t keycode : k.Row(row)) {
      if (!k.IsPressed(keycode) || isLockKey(k, keycode)) continue;
      if (wantedRows[static_cast<std::size_t>(row)]) {
        heldRows[static_cast<std::size_t>(row)] = true;
      } else if (std::find(letGo.begin(), letGo.end(), keycode) == letGo.end()) {
        letGo.push_back(keycode);
      }
    }
  }

  std::vector<KeyEvent> events;
  for (xcb_keycode_t keycode : letGo) events.push_back({XCB_KEY_RELEASE, keycode});
  std::vector<xcb_keycode_t> pressedByUs;
  for (const ModifierKey& m : modifierKeys) {
    if (heldRows[static_cast<std::size_t>(m.row)]) continue;
    if (std::find(pressedByUs.begin(), pressedByUs.end(), m.keycode) != pressedByUs.end()) continue;
    pressedByUs.push_back(m.keycode);
    events.push_back({XCB_KEY_PRESS, m.keycode});
  }
  events.push_back({XCB_KEY_PRESS, key->keycode});
  events.push_back({XCB_KEY_RELEASE, key->keycode});
  for (auto it = pressedByUs.rbegin(); it != pressedByUs.rend(); ++it) {
    events.push_back({XCB_KEY_RELEASE, *it});
  }
  for (auto it = letGo.rbegin(); it != letGo.rend(); ++it) events.push_back({XCB_KEY_PRESS, *it});
  return events;
}

bool hasXTest(Shared& s) REQUIRES(s.mu) {
  if (!s.xtest) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(s.conn, &xcb_test_id);
    bool ok = false;
    if (ext != nullptr && ext->present != 0) {
      Reply<xcb_test_get_version_reply_t> version(xcb_test_get_version_reply(
          s.conn, xcb_test_get_version(s.conn, XCB_TEST_MAJOR_VERSION, XCB_TEST_MINOR_VERSION),
          nullptr));
      ok = version != nullptr;
    }
    s.xtest = ok;
  }
  return *s.xtest;
}

// ---------------------------------------------------------------------------------------------
// Activation

// Whether a running window manager announces _NET_ACTIVE_WINDOW: _NET_SUPPORTING_WM_CHECK of the
// root names a window whose own _NET_SUPPORTING_WM_CHECK names itself (a window manager that died
// leaves a root property naming a window that is gone), and _NET_SUPPORTED lists the atom.
bool windowManagerActivates(Shared& s) REQUIRES(s.mu) {
  auto check = property32(s, s.root, s.atoms.supportingWMCheck, XCB_ATOM_WINDOW, 1);
  if (!check || check->empty() || check->front() == XCB_NONE) return false;
  auto self = property32(s, check->front(), s.atoms.supportingWMCheck, XCB_ATOM_WINDOW, 1);
  if (!self || self->empty() || self->front() != check->front()) return false;
  auto supported = property32(s, s.root, s.atoms.supported, XCB_ATOM_ATOM, 4096);
  return supported &&
         std::find(supported->begin(), supported->end(), s.atoms.activeWindow) != supported->end();
}

// The server's current time: the time stamp of a property change on our own window.
std::optional<xcb_timestamp_t> serverTime(Shared& s, Clock::time_point deadline) REQUIRES(s.mu) {
  xcb_change_property(s.conn, XCB_PROP_MODE_APPEND, s.clock, s.atoms.timestamp, XCB_ATOM_STRING, 8,
                      0, nullptr);
  xcb_flush(s.conn);
  std::optional<xcb_timestamp_t> time;
  waitForEvent(s, deadline, [&](xcb_generic_event_t* ev) {
    s.mu.AssertHeld();
    if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* pn = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
    if (pn->window != s.clock || pn->atom != s.atoms.timestamp) return false;
    time = pn->time;
    return true;
  });
  return time;
}

// Whether the keyboard focus is on `window` or a window inside it.
bool focusIsIn(Shared& s, xcb_window_t window) REQUIRES(s.mu) {
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(s.conn, xcb_get_input_focus(s.conn), nullptr));
  if (!focus) return false;
  for (xcb_window_t w = focus->focus;
       w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != s.root;) {
    if (w == window) return true;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(s.conn, xcb_query_tree(s.conn, w), nullptr));
    if (!tree) return false;
    w = tree->parent;
  }
  return false;
}

// The window manager names `window` active and the keyboard focus is in it. The property alone
// can be behind: a window manager that updates it when the focus event reaches it still names
// the old window for a moment after the focus moved.
bool activeLocked(Shared& s, xcb_window_t window) REQUIRES(s.mu) {
  return activeWindowLocked(s) == window && focusIsIn(s, window);
}

base::Status activateThroughWindowManager(Shared& s, xcb_window_t window,
                                          Clock::time_point deadline) REQUIRES(s.mu) {
  // Listen before asking, so that the change cannot slip between the request and the wait: to the
  // root's _NET_ACTIVE_WINDOW, to the focus entering the window, and to the window's end, so that
  // a window destroyed meanwhile ends the wait at once.
  const std::uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(s.conn, s.root, XCB_CW_EVENT_MASK, &rootMask);
  const std::uint32_t windowMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
  xcb_change_window_attributes(s.conn, window, XCB_CW_EVENT_MASK, &windowMask);
  struct Unlisten {
    Shared& s;
    xcb_window_t window;
    ~Unlisten() {
      s.mu.AssertHeld();  // it ends inside activateThroughWindowManager, under the lock
      const std::uint32_t none = 0;
      xcb_change_window_attributes(s.conn, s.root, XCB_CW_EVENT_MASK, &none);
      xcb_change_window_attributes(s.conn, window, XCB_CW_EVENT_MASK, &none);
      xcb_flush(s.conn);
    }
  } unlisten{s, window};

  const xcb_window_t before = activeWindowLocked(s);
  if (before == window && focusIsIn(s, window)) return base::Ok();
  const auto time = serverTime(s, deadline);
  if (!time) return base::Error(ErrActivationTimeout).WithDetail("no server time");

  xcb_client_message_event_t ask{};
  ask.response_type = XCB_CLIENT_MESSAGE;
  ask.format = 32;
  ask.window = window;
  ask.type = s.atoms.activeWindow;
  ask.data.data32[0] = 2;  // from a pager: the user asked for it, no focus-stealing rules apply
  ask.data.data32[1] = *time;
  ask.data.data32[2] = before;
  xcb_send_event(s.conn, 0, s.root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ask));
  xcb_flush(s.conn);

  // Changes seen while the time was taken were dropped: look once before waiting.
  if (activeLocked(s, window)) return base::Ok();
  bool gone = false;
  bool active = false;
  waitForEvent(s, deadline, [&](xcb_generic_event_t* ev) {
    s.mu.AssertHeld();
    const int type = ev->response_type & 0x7f;
    if (type == XCB_DESTROY_NOTIFY &&
        reinterpret_cast<const xcb_destroy_notify_event_t*>(ev)->window == window) {
      gone = true;
      return true;
    }
    if (type == XCB_FOCUS_IN) {
      if (reinterpret_cast<const xcb_focus_in_event_t*>(ev)->event != window) return false;
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* pn = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
      if (pn->window != s.root || pn->atom != s.atoms.activeWindow) return false;
    } else {
      return false;
    }
    active = activeLocked(s, window);
    return active;
  });
  if (gone) return base::Error(ErrNoSuchWindow);
  if (!active) return base::Error(ErrActivationTimeout);
  return base::Ok();
}

// Without a window manager to ask: raise the window and give it the focus ourselves.
base::Status focusDirectly(Shared& s, xcb_window_t window) REQUIRES(s.mu) {
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(s.conn, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  auto cookie =
      xcb_set_input_focus_checked(s.conn, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  if (xcb_generic_error_t* err = xcb_request_check(s.conn, cookie)) return requestError(err);
  return base::Ok();
}

// ---------------------------------------------------------------------------------------------
// Focus and processes

bool hasWMClass(Shared& s, xcb_window_t window) REQUIRES(s.mu) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      s.conn, xcb_get_property(s.conn, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 0),
      nullptr));
  return reply && reply->type == XCB_ATOM_STRING;
}

std::optional<xcb_window_t> parentOf(Shared& s, xcb_window_t window) REQUIRES(s.mu) {
  Reply<xcb_query_tree_reply_t> reply(
      xcb_query_tree_reply(s.conn, xcb_query_tree(s.conn, window), nullptr));
  if (!reply) return std::nullopt;
  return reply->parent;
}

bool hasRes(Shared& s) REQUIRES(s.mu) {
  if (!s.res) s.res = detail::SpeaksClientIds(s.conn);
  return *s.res;
}

std::uint32_t resClientPID(Shared& s, xcb_window_t window) REQUIRES(s.mu) {
  return hasRes(s) ? detail::LocalClientPID(s.conn, window) : 0;
}

}  // namespace

base::Result<KeyCombination> ParseKeyCombination(std::string_view combination) {
  auto bad = [&](std::string_view why) {
    return base::Error(ErrBadKeyCombination)
        .WithDetail(fmt::format("{}: {}", base::Quote(combination), why));
  };
  const std::vector<std::string_view> parts = base::Split(combination, '+');
  KeyCombination out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Modifier m;
    if (parts[i] == "ctrl") {
      m = Modifier::Ctrl;
    } else if (parts[i] == "shift") {
      m = Modifier::Shift;
    } else if (parts[i] == "alt") {
      m = Modifier::Alt;
    } else if (parts[i] == "super") {
      m = Modifier::Super;
    } else {
      return bad(parts[i].empty() ? "empty modifier"
                                  : fmt::format("unknown modifier {}", base::Quote(parts[i])));
    }
    if (std::find(out.modifiers.begin(), out.modifiers.end(), m) != out.modifiers.end()) {
      return bad(fmt::format("{} given twice", base::Quote(parts[i])));
    }
    out.modifiers.push_back(m);
  }
  const std::string_view key = parts.empty() ? std::string_view{} : parts.back();
  if (key.empty()) return bad("no key");
  auto keysym = keysymNamed(key);
  if (!keysym || *keysym == kNoSymbol) return bad(fmt::format("unknown key {}", base::Quote(key)));
  out.keysym = *keysym;
  return out;
}

base::Status SendKeyStroke(std::string_view combination) {
  const KeyCombination combo = VX_TRY(ParseKeyCombination(combination));
  return onConnection([&combo](Shared& s) -> base::Status {
    s.mu.AssertHeld();
    if (!hasXTest(s)) return base::Error(ErrNoXTest);
    const Keyboard keyboard = VX_TRY_WRAP(readKeyboard(s), "x11: send key");
    const std::vector<KeyEvent> events = VX_TRY(planStroke(keyboard, combo));
    // One batch: the server gets all of it or, when the connection breaks first, none of it
    // that matters to the client (xcb writes whole requests).
    for (const KeyEvent& e : events) {
      xcb_test_fake_input(s.conn, e.type, e.keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    if (auto st = syncLocked(s); !st) return st.error().Wrap("x11: send key");
    return base::Ok();
  });
}

base::Status ActivateWindow(WindowID window, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  return onConnection([window, deadline](Shared& s) -> base::Status {
    s.mu.AssertHeld();
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(s.conn, xcb_get_window_attributes(s.conn, window), &err));
    if (!attrs) return requestError(err).Wrap("x11: activate window");
    base::Status st = windowManagerActivates(s) ? activateThroughWindowManager(s, window, deadline)
                                                : focusDirectly(s, window);
    if (!st) {
      if (st.error().Is(ErrNoSuchWindow) || st.error().Is(ErrActivationTimeout)) return st;
      return st.error().Wrap("x11: activate window");
    }
    return base::Ok();
  });
}

base::Result<WindowID> FocusedWindow() {
  return onConnection([](Shared& s) -> base::Result<WindowID> {
    s.mu.AssertHeld();
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(s.conn, xcb_get_input_focus(s.conn), &err));
    if (!reply) return requestError(err).Wrap("x11: get input focus");
    const xcb_window_t focus = reply->focus;
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT) return base::Error(ErrNoFocus);
    // Toolkits give the focus to a window inside their toplevel (Tk's wrapper, Xt's shell): like
    // xdotool, name the nearest window upwards that carries WM_CLASS, the one the window manager
    // and the paste-key choice know; the focus window itself when none does.
    for (xcb_window_t w = focus; w != XCB_NONE && w != s.root;) {
      if (hasWMClass(s, w)) return static_cast<WindowID>(w);
      auto parent = parentOf(s, w);
      if (!parent) break;
      w = *parent;
    }
    return static_cast<WindowID>(focus);
  });
}

base::Result<std::uint32_t> WindowPID(WindowID window) {
  return onConnection([window](Shared& s) -> base::Result<std::uint32_t> {
    s.mu.AssertHeld();
    auto pid = property32(s, window, s.atoms.wmPID, XCB_ATOM_CARDINAL, 1);
    if (!pid) return pid.error();
    if (!pid->empty() && pid->front() != 0) return pid->front();
    if (const std::uint32_t fromRes = resClientPID(s, window); fromRes != 0) return fromRes;
    return base::Error(ErrNoPID);
  });
}

base::Result<std::string> ProcessName(std::uint32_t pid) {
  auto comm = base::ReadFile(fmt::format("/proc/{}/comm", pid));
  if (!comm) {
    return base::Error::FromErrno(comm.error().Errno()).Wrap(fmt::format("x11: process {}", pid));
  }
  return std::string(base::TrimSpace(*comm));
}

}  // namespace vellumix::x11
