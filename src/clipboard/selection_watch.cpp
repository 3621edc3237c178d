#include "clipboard/selection_watch.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"
#include "base/xconnect.h"

namespace vellumix::clipboard {
namespace {

class SelectionWatch final : public ChangeWatch {
 public:
  SelectionWatch(xcb_connection_t* conn, std::uint8_t firstEvent)
      : conn_(conn), firstEvent_(firstEvent) {}
  ~SelectionWatch() override { xcb_disconnect(conn_); }

  State Poll() override {
    if (broken_) return State::Broken;
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
      if ((event->response_type & 0x7f) == firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        changed = true;
      }
      std::free(event);
    }
    if (int err = xcb_connection_has_error(conn_)) {
      broken_ = true;
      problem_ = base::Error(fmt::format("X connection failed (xcb error {})", err));
      return State::Broken;
    }
    return changed ? State::Changed : State::Quiet;
  }

  base::Error Problem() const override { return problem_; }

 private:
  xcb_connection_t* conn_;
  std::uint8_t firstEvent_;
  bool broken_ = false;
  base::Error problem_{""};
};

}  // namespace

base::Result<std::unique_ptr<ChangeWatch>> OpenSelectionWatch() {
  if (!base::Getenv("WAYLAND_DISPLAY").empty()) {
    return base::Error("Wayland session: the X server does not see the clipboard");
  }
  std::string display = base::Getenv("DISPLAY");
  if (display.empty()) return base::Error("DISPLAY is not set");

  int screenNumber = 0;
  xcb_connection_t* conn = nullptr;
  {
    std::lock_guard<std::mutex> connecting(base::XConnectMutex());
    conn = xcb_connect(nullptr, &screenNumber);
  }
  if (int err = xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return base::Error(
        fmt::format("cannot connect to X display {} (xcb error {})", base::Quote(display), err));
  }
  // From here on the connection is closed by the watch or by this guard.
  struct Guard {
    xcb_connection_t* conn;
    ~Guard() {
      if (conn != nullptr) xcb_disconnect(conn);
    }
  } guard{conn};

  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_xfixes_id);
  if (ext == nullptr || !ext->present) return base::Error("X server lacks the XFixes extension");

  // XFixes requires the version handshake before any other request.
  xcb_xfixes_query_version_reply_t* version = xcb_xfixes_query_version_reply(
      conn, xcb_xfixes_query_version(conn, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
      nullptr);
  if (version == nullptr) return base::Error("XFixes version query failed");
  std::free(version);

  constexpr std::string_view kClipboard = "CLIPBOARD";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, kClipboard.size(), kClipboard.data()), nullptr);
  if (atom == nullptr) return base::Error("cannot intern the CLIPBOARD atom");
  xcb_atom_t clipboard = atom->atom;
  std::free(atom);

  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return base::Error("X display has no such screen");
  xcb_window_t root = screens.data->root;

  xcb_generic_error_t* error =
      xcb_request_check(conn, xcb_xfixes_select_selection_input_checked(
                                  conn, root, clipboard,
                                  XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE));
  if (error != nullptr) {
    int code = error->error_code;
    std::free(error);
    return base::Error(fmt::format("XFixes selection input refused (X error {})", code));
  }

  guard.conn = nullptr;
  return std::unique_ptr<ChangeWatch>(new SelectionWatch(conn, ext->first_event));
}

}  // namespace vellumix::clipboard
