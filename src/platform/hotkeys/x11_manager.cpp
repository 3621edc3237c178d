// The X11 manager: one X connection per registration, the combination grabbed passively on the
// root window (also with Caps Lock and Num Lock on), one listener thread per registration.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xproto.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "base/task_group.h"
#include "base/unique_fd.h"
#include "platform/hotkeys/manager.h"
#include "platform/session.h"
#include "platform/x11/connect_lock.h"

namespace vellumix::hotkeys {
namespace {

constexpr std::uint32_t kNumLockKeysym = 0xff7f;

std::string describeXError(const xcb_generic_error_t* e) {
  switch (e->error_code) {
    case XCB_ACCESS:
      return "grab refused: the combination is held by another client";
    case XCB_VALUE:
      return "grab refused: bad value";
    default:
      return fmt::format("X error {}", e->error_code);
  }
}

std::string describeConnectionError(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "connection to the X display failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "X extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "request length exceeded";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "cannot parse the display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "no such screen on the display";
    default:
      return fmt::format("X connection error {}", code);
  }
}

// One grabbed combination: its own X connection, the grabs on the root window, and a stop
// descriptor (an eventfd) that the listener watches beside the connection.
//
// THREAD-SAFETY: Grab and Release run under the manager's lock; the listener thread reads events
// from the connection between them, and Release joins it before touching the connection again.
class grabHandle {
 public:
  grabHandle() = default;
  grabHandle(const grabHandle&) = delete;
  grabHandle& operator=(const grabHandle&) = delete;
  ~grabHandle() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }

  // Connects and grabs. On failure nothing stays grabbed and the connection is closed.
  base::Status Grab(const std::string& displayName, const Shortcut& sc) {
    stopFd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopFd_) return base::Error::FromErrno(errno).Wrap("eventfd");

    int screenNum = 0;
    {
      std::lock_guard<std::mutex> connecting(x11::ConnectMutex());
      conn_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNum);
    }
    if (int code = xcb_connection_has_error(conn_); code != 0) {
      std::string display = displayName.empty() ? platform::XDisplayName() : displayName;
      return base::Error(fmt::format("cannot open display {}: {}", base::Quote(display),
                                     describeConnectionError(code)));
    }
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNum && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return base::Error("no such screen on the display");
    root_ = it.data->root;

    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(conn_);
    if (syms == nullptr) return base::Error("cannot read the keyboard mapping");
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, sc.Key);
    xcb_keycode_t* numLockCodes = xcb_key_symbols_get_keycode(syms, kNumLockKeysym);
    if (codes != nullptr) {
      for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c) keycodes_.push_back(*c);
    }
    std::uint16_t numLock = numLockMask(numLockCodes);
    std::free(codes);
    std::free(numLockCodes);
    xcb_key_symbols_free(syms);
    if (keycodes_.empty()) {
      return base::Error(fmt::format("no key on this keyboard produces keysym 0x{:x}", sc.Key));
    }

    std::uint16_t mods = 0;
    for (std::uint32_t m : sc.Mods) mods |= static_cast<std::uint16_t>(m);
    modifierSets_ = {mods, static_cast<std::uint16_t>(mods | XCB_MOD_MASK_LOCK)};
    if (numLock != 0 && (mods & numLock) == 0) {
      modifierSets_.push_back(mods | numLock);
      modifierSets_.push_back(mods | numLock | XCB_MOD_MASK_LOCK);
    }

    // Send every grab, then collect the replies, so a registration costs one round trip.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : keycodes_) {
      for (std::uint16_t m : modifierSets_) {
        cookies.push_back(xcb_grab_key_checked(conn_, 1, root_, m, code, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
      }
    }
    std::string refused;
    bool taken = false;
    for (xcb_void_cookie_t cookie : cookies) {
      if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie); e != nullptr) {
        if (refused.empty()) {
          refused = describeXError(e);
          taken = e->error_code == XCB_ACCESS;
        }
        std::free(e);
      }
    }
    if (!refused.empty()) {
      ungrabAll();
      if (taken) return base::Error(ErrShortcutTaken).WithMessage(refused);
      return base::Error(refused);
    }
    if (int code = xcb_connection_has_error(conn_); code != 0) {
      return base::Error(describeConnectionError(code));
    }
    return base::Ok();
  }

  // Releases the grabs and the connection. The listener must have ended.
  base::Status Release() {
    if (conn_ == nullptr) return base::Ok();
    base::Status st = base::Ok();
    if (int code = xcb_connection_has_error(conn_); code != 0) {
      st = base::Error(describeConnectionError(code));
    } else {
      ungrabAll();
      // A round trip makes sure the server has seen the ungrabs before the connection closes.
      free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
      if (int code2 = xcb_connection_has_error(conn_); code2 != 0) {
        st = base::Error(describeConnectionError(code2));
      }
    }
    xcb_disconnect(conn_);
    conn_ = nullptr;
    return st;
  }

  // Raises the stop signal; the listener returns at its next wake-up, which this causes.
  void Stop() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_.Get(), &one, sizeof one);
  }

  enum class Wake { Press, Stopped, StreamEnded };

  // Waits until a key press arrives, the stop signal is raised, or the connection ends.
  Wake WaitPress() {
    while (true) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
        const bool press = (ev->response_type & 0x7f) == XCB_KEY_PRESS;
        std::free(ev);
        if (press) return Wake::Press;
      }
      if (xcb_connection_has_error(conn_) != 0) return Wake::StreamEnded;
      pollfd fds[2] = {{stopFd_.Get(), POLLIN, 0}, {xcb_get_file_descriptor(conn_), POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return Wake::StreamEnded;
      }
      if ((fds[0].revents & POLLIN) != 0) return Wake::Stopped;
      if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
          (fds[1].revents & POLLIN) == 0) {
        return Wake::StreamEnded;
      }
    }
  }

 private:
  // The modifier bit that Num Lock sets, from the server's modifier mapping (0 when no modifier
  // carries Num Lock).
  std::uint16_t numLockMask(const xcb_keycode_t* numLockCodes) {
    if (numLockCodes == nullptr) return 0;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr);
    if (reply == nullptr) return 0;
    std::uint16_t mask = 0;
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
    const int perMod = reply->keycodes_per_modifier;
    for (int mod = 0; mod < 8 && mask == 0; ++mod) {
      for (int k = 0; k < perMod; ++k) {
        const xcb_keycode_t code = map[mod * perMod + k];
        if (code == 0) continue;
        for (const xcb_keycode_t* n = numLockCodes; *n != XCB_NO_SYMBOL; ++n) {
          if (*n == code) mask = static_cast<std::uint16_t>(1u << mod);
        }
      }
    }
    std::free(reply);
    return mask;
  }

  void ungrabAll() {
    for (xcb_keycode_t code : keycodes_) {
      for (std::uint16_t m : modifierSets_) xcb_ungrab_key(conn_, code, root_, m);
    }
    xcb_flush(conn_);
  }

  xcb_connection_t* conn_ = nullptr;
  base::UniqueFd stopFd_;
  xcb_window_t root_ = 0;
  std::vector<xcb_keycode_t> keycodes_;
  std::vector<std::uint16_t> modifierSets_;
};

struct registeredHotkey {
  std::unique_ptr<grabHandle> hk;
  std::jthread listener;  // ends when hk's stop signal is raised or its connection ends
};

// THREAD-SAFETY: mu_ serialises Register, Unregister and Close and guards hotkeys_ and closed_; it
// is held across the X calls, so the check for an existing entry and the insertion are one step.
// The listeners never take it. The callbacks run in callbacks_, which Close ends after the
// listeners, outside mu_.
class x11Manager final : public HotkeyManager {
 public:
  x11Manager(std::shared_ptr<base::Logger> log, std::string displayName)
      : log_(std::move(log)), displayName_(std::move(displayName)) {}

  ~x11Manager() override {
    {
      base::MutexLock g(mu_);
      closed_ = true;
      for (auto& [raw, entry] : hotkeys_) {
        entry.hk->Stop();
        if (entry.listener.joinable()) entry.listener.join();
        (void)entry.hk->Release();
      }
    }
    callbacks_.CancelAndWait();
  }

  base::Status Close() override {
    std::vector<std::string> failures;
    bool first = false;
    {
      base::MutexLock g(mu_);
      first = !closed_;
      closed_ = true;
      for (auto& [raw, entry] : hotkeys_) {
        entry.hk->Stop();
        if (entry.listener.joinable()) entry.listener.join();
        if (base::Status st = entry.hk->Release(); !st) {
          failures.push_back(base::Quote(raw) + ": " + st.error().Message());
        }
      }
      hotkeys_.clear();
    }
    // No listener is left to start a callback; wait for those still running, so that nothing the
    // callbacks point to is used after Close returns.
    callbacks_.CancelAndWait();
    if (!failures.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) joined += "; ";
        joined += failures[i];
      }
      return base::Error("hotkeys: close errors: " + joined);
    }
    if (first) log_->Info("hotkey manager closed");
    return base::Ok();
  }

  base::Status Register(const Shortcut& sc, Callback callback) override {
    base::MutexLock g(mu_);
    if (closed_) {
      return base::Error(ErrClosed).WithDetail("register " + base::Quote(sc.Raw));
    }
    if (hotkeys_.contains(sc.Raw)) {
      return base::Error(ErrAlreadyRegistered).WithDetail(base::Quote(sc.Raw));
    }
    auto hk = std::make_unique<grabHandle>();
    if (base::Status st = hk->Grab(displayName_, sc); !st) {
      return st.error().Wrap("hotkeys: register " + base::Quote(sc.Raw));
    }
    registeredHotkey entry;
    entry.listener =
        std::jthread([handle = hk.get(), cb = std::move(callback), raw = sc.Raw, log = log_,
                      callbacks = &callbacks_] { listen(*handle, cb, raw, *log, *callbacks); });
    entry.hk = std::move(hk);
    hotkeys_.emplace(sc.Raw, std::move(entry));
    log_->Info("hotkey registered", {{"shortcut", sc.Raw}});
    return base::Ok();
  }

  base::Status Unregister(const Shortcut& sc) override {
    base::MutexLock g(mu_);
    auto it = hotkeys_.find(sc.Raw);
    if (it == hotkeys_.end()) {
      return base::Error(ErrNotRegistered).WithDetail(base::Quote(sc.Raw));
    }
    registeredHotkey& entry = it->second;
    entry.hk->Stop();
    if (entry.listener.joinable()) entry.listener.join();
    if (base::Status st = entry.hk->Release(); !st) {
      return st.error().Wrap("hotkeys: unregister " + base::Quote(sc.Raw));
    }
    hotkeys_.erase(it);
    log_->Info("hotkey unregistered", {{"shortcut", sc.Raw}});
    return base::Ok();
  }

 private:
  // The listener of one registration. Each press starts the callback as a task of `callbacks`
  // holding its own copy of it, so a slow callback never delays the next press.
  static void listen(grabHandle& hk, const Callback& cb, const std::string& raw, base::Logger& log,
                     base::TaskGroup& callbacks) {
    while (true) {
      switch (hk.WaitPress()) {
        case grabHandle::Wake::Press:
          log.Debug("hotkey fired", {{"shortcut", raw}});
          if (cb) callbacks.Spawn([cb](const base::Context&) { cb(); });
          break;
        case grabHandle::Wake::StreamEnded:
          return;
        case grabHandle::Wake::Stopped:
          log.Debug("hotkey listener stopped", {{"shortcut", raw}});
          return;
      }
    }
  }

  std::shared_ptr<base::Logger> log_;
  const std::string displayName_;
  base::Mutex mu_;
  std::map<std::string, registeredHotkey> hotkeys_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  // The running callbacks; Close and the destructor end it after the listeners that feed it.
  base::TaskGroup callbacks_;
};

}  // namespace

std::unique_ptr<HotkeyManager> NewX11Manager(std::shared_ptr<base::Logger> log,
                                             std::string displayName) {
  return std::make_unique<x11Manager>(std::move(log), std::move(displayName));
}

}  // namespace vellumix::hotkeys
