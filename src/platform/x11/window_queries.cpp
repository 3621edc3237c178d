#include "platform/x11/window_queries.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "base/mutex.h"
#include "platform/session.h"
#include "platform/x11/connect.h"

namespace vellumix::x11 {

namespace {

template <class T>
struct FreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

struct Atoms {
  xcb_atom_t activeWindow = XCB_NONE;
  xcb_atom_t supportingWMCheck = XCB_NONE;
  xcb_atom_t moveResizeWindow = XCB_NONE;
  xcb_atom_t wmState = XCB_NONE;
  xcb_atom_t skipTaskbar = XCB_NONE;
  xcb_atom_t skipPager = XCB_NONE;
  xcb_atom_t frameExtents = XCB_NONE;
};

// The process's connection. Every member is guarded by mu.
struct Shared {
  base::Mutex mu;
  xcb_connection_t* conn GUARDED_BY(mu) = nullptr;
  std::string display GUARDED_BY(mu);  // the DISPLAY it was opened for
  xcb_window_t root GUARDED_BY(mu) = XCB_NONE;
  Atoms atoms GUARDED_BY(mu);
  bool randrChecked GUARDED_BY(mu) = false;
  int randrMinor GUARDED_BY(mu) = -1;  // -1: no RandR
};

Shared& shared() {
  // Never destroyed: the connection may be in use by a task while static destructors run.
  static auto* s = new Shared;
  return *s;
}

xcb_atom_t internAtom(xcb_connection_t* conn, std::string_view name) {
  auto cookie = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookie, nullptr));
  return reply ? reply->atom : XCB_NONE;
}

void closeLocked(Shared& s) REQUIRES(s.mu) {
  if (s.conn != nullptr) xcb_disconnect(s.conn);
  s.conn = nullptr;
  s.display.clear();
  s.root = XCB_NONE;
  s.atoms = {};
  s.randrChecked = false;
  s.randrMinor = -1;
}

// The connection for the current DISPLAY, opened when there is none, the display changed or the
// old one broke.
base::Result<xcb_connection_t*> connectionLocked(Shared& s) REQUIRES(s.mu) {
  const std::string display = platform::XDisplayName();
  if (s.conn != nullptr && (display != s.display || xcb_connection_has_error(s.conn) != 0)) {
    closeLocked(s);
  }
  if (s.conn != nullptr) return s.conn;
  if (display.empty()) return base::Error(ErrNoDisplay);
  auto connected = detail::ConnectTo(display);
  if (!connected) return base::Error(ErrNoDisplay);
  xcb_connection_t* conn = connected->conn.release();
  s.conn = conn;
  s.display = display;
  s.root = connected->root;
  s.atoms.activeWindow = internAtom(conn, "_NET_ACTIVE_WINDOW");
  s.atoms.supportingWMCheck = internAtom(conn, "_NET_SUPPORTING_WM_CHECK");
  s.atoms.moveResizeWindow = internAtom(conn, "_NET_MOVERESIZE_WINDOW");
  s.atoms.wmState = internAtom(conn, "_NET_WM_STATE");
  s.atoms.skipTaskbar = internAtom(conn, "_NET_WM_STATE_SKIP_TASKBAR");
  s.atoms.skipPager = internAtom(conn, "_NET_WM_STATE_SKIP_PAGER");
  s.atoms.frameExtents = internAtom(conn, "_NET_FRAME_EXTENTS");
  return conn;
}

base::Error requestError(xcb_generic_error_t* err) {
  const int code = err != nullptr ? err->error_code : 0;
  std::free(err);
  return base::Error("X error " + std::to_string(code));
}

// The one window a root property of type WINDOW names, or XCB_NONE.
base::Result<xcb_window_t> rootWindowProperty(Shared& s, xcb_atom_t atom) REQUIRES(s.mu) {
  auto cookie = xcb_get_property(s.conn, 0, s.root, atom, XCB_ATOM_WINDOW, 0, 1);
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(s.conn, cookie, &err));
  if (!reply) return requestError(err);
  if (reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) < 4) {
    return xcb_window_t{XCB_NONE};
  }
  xcb_window_t w = XCB_NONE;
  std::memcpy(&w, xcb_get_property_value(reply.get()), sizeof w);
  return w;
}

// The left and top widths of the frame the window manager put around `window` (0, 0 without).
std::pair<std::int64_t, std::int64_t> frameOffset(Shared& s, xcb_window_t window) REQUIRES(s.mu) {
  auto cookie = xcb_get_property(s.conn, 0, window, s.atoms.frameExtents, XCB_ATOM_CARDINAL, 0, 4);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(s.conn, cookie, nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16) {
    return {0, 0};
  }
  std::uint32_t extents[4] = {};  // left, right, top, bottom
  std::memcpy(extents, xcb_get_property_value(reply.get()), sizeof extents);
  return {extents[0], extents[2]};
}

bool windowManagerRunning(Shared& s) REQUIRES(s.mu) {
  auto check = rootWindowProperty(s, s.atoms.supportingWMCheck);
  return check && *check != XCB_NONE;
}

void sendToRoot(Shared& s, xcb_window_t window, xcb_atom_t type, const std::uint32_t (&data)[5])
    REQUIRES(s.mu) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = type;
  std::copy(std::begin(data), std::end(data), ev.data.data32);
  xcb_send_event(s.conn, 0, s.root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
}

// Sends what is queued and waits until the server processed it, so that a request's error (a
// vanished window) is reported to the caller instead of lost.
base::Status syncLocked(Shared& s) REQUIRES(s.mu) {
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(s.conn, xcb_get_input_focus(s.conn), nullptr));
  if (!reply) return base::Error("connection lost");
  return base::Ok();
}

// Runs query(s) under the lock on the connection for the current DISPLAY. A server that went away
// since the last call (ended and started again on the same display) shows only when a request on
// the old connection fails: the query then runs once more on a new connection, so that the first
// call after the restart already gets the new server's answer.
template <class Query>
auto onConnection(Query query) -> decltype(query(std::declval<Shared&>())) {
  Shared& s = shared();
  base::MutexLock g(s.mu);
  if (auto conn = connectionLocked(s); !conn) return conn.error();
  auto result = query(s);
  if (result || xcb_connection_has_error(s.conn) == 0) return result;
  closeLocked(s);
  if (auto conn = connectionLocked(s); !conn) return conn.error();
  return query(s);
}

}  // namespace

base::Result<std::uint32_t> ActiveWindow() {
  return onConnection([](Shared& s) -> base::Result<std::uint32_t> {
    s.mu.AssertHeld();
    auto window = rootWindowProperty(s, s.atoms.activeWindow);
    if (!window) return window.error().Wrap("x11: get _NET_ACTIVE_WINDOW");
    if (*window == XCB_NONE) return base::Error(ErrNoActiveWindow);
    return static_cast<std::uint32_t>(*window);
  });
}

base::Result<Position> PointerPosition() {
  return onConnection([](Shared& s) -> base::Result<Position> {
    s.mu.AssertHeld();
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(s.conn, xcb_query_pointer(s.conn, s.root), &err));
    if (!reply) return requestError(err).Wrap("x11: query pointer");
    return Position{reply->root_x, reply->root_y};
  });
}

base::Result<std::vector<Rect>> Monitors() {
  return onConnection([](Shared& s) -> base::Result<std::vector<Rect>> {
    s.mu.AssertHeld();
    if (!s.randrChecked) {
      s.randrChecked = true;
      const xcb_query_extension_reply_t* ext = xcb_get_extension_data(s.conn, &xcb_randr_id);
      if (ext != nullptr && ext->present != 0) {
        Reply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(s.conn, xcb_randr_query_version(s.conn, 1, 5), nullptr));
        if (version && version->major_version == 1) {
          s.randrMinor = static_cast<int>(version->minor_version);
        }
      }
    }
    if (s.randrMinor < 2) return base::Error("x11: randr: extension 1.2 or later not available");

    std::vector<Rect> out;
    xcb_generic_error_t* err = nullptr;
    if (s.randrMinor >= 5) {
      Reply<xcb_randr_get_monitors_reply_t> reply(
          xcb_randr_get_monitors_reply(s.conn, xcb_randr_get_monitors(s.conn, s.root, 1), &err));
      if (!reply) return requestError(err).Wrap("x11: randr: get monitors");
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        out.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
      }
      return out;
    }
    Reply<xcb_randr_get_screen_resources_current_reply_t> res(
        xcb_randr_get_screen_resources_current_reply(
            s.conn, xcb_randr_get_screen_resources_current(s.conn, s.root), &err));
    if (!res) return requestError(err).Wrap("x11: randr: get screen resources");
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res.get());
    const int n = xcb_randr_get_screen_resources_current_crtcs_length(res.get());
    for (int i = 0; i < n; ++i) {
      Reply<xcb_randr_get_crtc_info_reply_t> info(xcb_randr_get_crtc_info_reply(
          s.conn, xcb_randr_get_crtc_info(s.conn, crtcs[i], res->config_timestamp), nullptr));
      if (!info || info->mode == XCB_NONE || info->width == 0 || info->height == 0) continue;
      out.push_back({info->x, info->y, info->width, info->height});
    }
    return out;
  });
}

base::Status MoveFrame(std::uint32_t window, std::int64_t x, std::int64_t y) {
  return onConnection([window, x, y](Shared& s) -> base::Status {
    s.mu.AssertHeld();
    const auto cx = static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT16_MIN, INT16_MAX));
    const auto cy = static_cast<std::int32_t>(std::clamp<std::int64_t>(y, INT16_MIN, INT16_MAX));
    if (windowManagerRunning(s)) {
      // Window managers read the gravity of a move differently (openbox places the client area
      // where north-west gravity asks for the frame), so the client's own position is asked for
      // with static gravity (10): the frame's corner plus the frame's left and top widths. x and y
      // given (bits 8 and 9), from a pager-like source (2 in bits 12-15), which window managers
      // honour without focus-stealing rules.
      const auto [left, top] = frameOffset(s, window);
      constexpr std::uint32_t kStatic = 10;
      const std::uint32_t flags = kStatic | (1u << 8) | (1u << 9) | (2u << 12);
      sendToRoot(s, window, s.atoms.moveResizeWindow,
                 {flags, static_cast<std::uint32_t>(cx + left),
                  static_cast<std::uint32_t>(cy + top), 0, 0});
    } else {
      const std::uint32_t values[] = {static_cast<std::uint32_t>(cx),
                                      static_cast<std::uint32_t>(cy)};
      auto cookie = xcb_configure_window_checked(s.conn, window,
                                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
      if (xcb_generic_error_t* err = xcb_request_check(s.conn, cookie)) {
        return requestError(err).Wrap("x11: move window");
      }
    }
    if (auto st = syncLocked(s); !st) return st.error().Wrap("x11: move window");
    return base::Ok();
  });
}

base::Status SkipTaskbar(std::uint32_t window) {
  return onConnection([window](Shared& s) -> base::Status {
    s.mu.AssertHeld();
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(s.conn, xcb_get_window_attributes(s.conn, window), &err));
    if (!attrs) return requestError(err).Wrap("x11: set window state");
    if (attrs->map_state != XCB_MAP_STATE_UNMAPPED && windowManagerRunning(s)) {
      // _NET_WM_STATE_ADD (1) of both states, from a pager-like source (2).
      sendToRoot(s, window, s.atoms.wmState, {1, s.atoms.skipTaskbar, s.atoms.skipPager, 2, 0});
    } else {
      // Added to what the window's own toolkit wrote, once: the popup is shown again and again.
      auto cookie = xcb_get_property(s.conn, 0, window, s.atoms.wmState, XCB_ATOM_ATOM, 0, 64);
      Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(s.conn, cookie, nullptr));
      std::vector<xcb_atom_t> states;
      if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* have = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        states.assign(have, have + xcb_get_property_value_length(reply.get()) / 4);
      }
      const std::size_t before = states.size();
      for (xcb_atom_t want : {s.atoms.skipTaskbar, s.atoms.skipPager}) {
        if (std::find(states.begin(), states.end(), want) == states.end()) states.push_back(want);
      }
      if (states.size() != before) {
        xcb_change_property(s.conn, XCB_PROP_MODE_REPLACE, window, s.atoms.wmState, XCB_ATOM_ATOM,
                            32, static_cast<std::uint32_t>(states.size()), states.data());
      }
    }
    if (auto st = syncLocked(s); !st) return st.error().Wrap("x11: set window state");
    return base::Ok();
  });
}

}  // namespace vellumix::x11
