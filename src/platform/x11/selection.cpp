#include "platform/x11/selection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "platform/x11/connect.h"
#include "platform/x11/resource.h"

namespace vellumix::x11 {
namespace {

constexpr std::string_view kClipboardName = "CLIPBOARD";
constexpr std::string_view kTargetsName = "TARGETS";
constexpr std::string_view kIncrName = "INCR";
// The property on our requestor windows that owners write their answers to.
constexpr std::string_view kPropertyName = "VELLUMIX_SELECTION";
// A target list longer than this is not a target list.
constexpr std::size_t kMaxTargetsBytes = 64 * 1024;
// An INCR chunk at least this big is kept as it came until the transfer ends; smaller ones are
// gathered into pieces of about kGatherBytes.
constexpr std::size_t kKeptChunkBytes = 64 * 1024;
constexpr std::size_t kGatherBytes = 1024 * 1024;
// Atom names are cached (atoms live as long as the server); an owner that invents new atoms
// cannot make the cache grow past this.
constexpr std::size_t kMaxCachedNames = 4096;

template <class T>
struct Freed {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freed<T>>;
using Event = std::unique_ptr<xcb_generic_event_t, Freed<xcb_generic_event_t>>;

}  // namespace

class Selection::Impl {
 public:
  Impl(detail::Connected connected, std::uint8_t xfixesFirstEvent, base::UniqueFd wakeFd)
      : conn_(std::move(connected.conn)),
        root_(connected.root),
        xfixesFirstEvent_(xfixesFirstEvent),
        wakeFd_(std::move(wakeFd)) {}

  base::Status Setup() {
    clipboard_ = VX_TRY(intern(kClipboardName));
    targets_ = VX_TRY(intern(kTargetsName));
    incr_ = VX_TRY(intern(kIncrName));
    property_ = VX_TRY(intern(kPropertyName));
    xcb_generic_error_t* error =
        xcb_request_check(c(), xcb_xfixes_select_selection_input_checked(
                                   c(), root_, clipboard_,
                                   XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                       XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                       XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE));
    if (error != nullptr) {
      int code = error->error_code;
      std::free(error);
      return base::Error(fmt::format("XFixes selection input refused (X error {})", code));
    }
    return base::Ok();
  }

  Wake Wait(const base::Context& ctx, std::optional<base::Clock::time_point> until) {
    if (ctx.Done()) return Wake::Done;
    auto wake = wakeOn(ctx);
    drainQueued();
    while (!changed_) {
      if (broken_) return Wake::Broken;
      Event ev = nextEvent(ctx, until);
      if (!ev) {
        if (broken_) return Wake::Broken;
        return ctx.Done() ? Wake::Done : Wake::Timeout;
      }
      note(ev.get());
      // Whatever else already arrived belongs to the same burst.
      if (changed_) drainQueued();
    }
    changed_ = false;
    return Wake::Changed;
  }

  base::Result<WindowID> Owner() {
    if (broken_) return connectionError();
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), clipboard_), nullptr));
    if (!reply) return checkBroken();
    return WindowID{reply->owner};
  }

  base::Result<std::vector<std::string>> Targets(const base::Context& ctx) {
    auto wake = wakeOn(ctx);
    Transfer t = VX_TRY(convert(ctx, targets_, kMaxTargetsBytes, /*wantAtoms=*/true));
    const std::size_t n = t.data.size() / 4;
    std::vector<xcb_atom_t> atoms(n);
    std::memcpy(atoms.data(), t.data.data(), n * 4);
    return names(atoms);
  }

  base::Result<Transfer> Read(const base::Context& ctx, std::string_view target,
                              std::size_t maxBytes) {
    auto wake = wakeOn(ctx);
    xcb_atom_t atom = VX_TRY(intern(target));
    return convert(ctx, atom, maxBytes, /*wantAtoms=*/false);
  }

  base::Error Problem() const { return problem_; }
  std::uint64_t Changes() const { return changes_; }

  std::uint32_t ClientPID(WindowID window) {
    if (broken_ || window == 0 || !hasRes()) return 0;
    return detail::LocalClientPID(c(), window);
  }

  std::pair<std::string, std::string> ClassOf(WindowID window) {
    if (broken_ || window == 0) return {};
    xcb_generic_error_t* error = nullptr;
    // WM_CLASS is two NUL-terminated strings; 1 KiB is far more than any real one.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c(), xcb_get_property(c(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), &error));
    std::free(error);
    if (!reply) return {};
    const std::string value(static_cast<const char*>(xcb_get_property_value(reply.get())),
                            static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    const std::size_t nul = value.find('\0');
    std::pair<std::string, std::string> out{value.substr(0, nul), {}};
    if (nul != std::string::npos) {
      const std::size_t end = value.find('\0', nul + 1);
      out.second = value.substr(nul + 1, end == std::string::npos ? end : end - nul - 1);
    }
    return out;
  }

  WindowID ActiveWindow() {
    if (broken_) return 0;
    auto atom = intern("_NET_ACTIVE_WINDOW");
    if (!atom) return 0;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c(), xcb_get_property(c(), 0, root_, *atom, XCB_ATOM_WINDOW, 0, 1), &error));
    std::free(error);
    if (!reply || xcb_get_property_value_length(reply.get()) < 4) return 0;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  }

 private:
  xcb_connection_t* c() const { return conn_.get(); }

  // Whether the server speaks X-Resource 1.2 (client ids), asked once.
  bool hasRes() {
    if (!resChecked_) {
      resChecked_ = true;
      hasRes_ = detail::SpeaksClientIds(c());
    }
    return hasRes_;
  }

  // While registered, cancelling `ctx` wakes a poll of ours through the event fd.
  base::DoneRegistration wakeOn(const base::Context& ctx) {
    int fd = wakeFd_.Get();
    return ctx.OnDone([fd] {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    });
  }

  base::Error connectionError() const { return problem_; }

  // After a failed request: a broken connection, or else an error reply (a malformed answer).
  base::Error checkBroken() {
    if (int err = xcb_connection_has_error(c())) {
      if (!broken_) {
        broken_ = true;
        problem_ = base::Error(ErrConnection)
                       .WithMessage(fmt::format("{} (xcb error {})", ErrConnection.text, err));
      }
      return problem_;
    }
    return ErrMalformed;
  }

  base::Result<xcb_atom_t> intern(std::string_view name) {
    if (auto it = atoms_.find(std::string(name)); it != atoms_.end()) return it->second;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c(), xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    if (!reply) return checkBroken();
    if (atoms_.size() >= kMaxCachedNames) atoms_.clear();
    atoms_.emplace(std::string(name), reply->atom);
    return reply->atom;
  }

  // The names of `atoms`, asked of the server in one round trip for those not yet known. Atoms
  // the server does not know (an owner's garbage) are left out.
  base::Result<std::vector<std::string>> names(const std::vector<xcb_atom_t>& atoms) {
    std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
    for (xcb_atom_t a : atoms) {
      if (a == XCB_NONE || names_.contains(a)) continue;
      if (std::any_of(asked.begin(), asked.end(), [a](const auto& p) { return p.first == a; })) {
        continue;
      }
      asked.emplace_back(a, xcb_get_atom_name(c(), a));
    }
    if (names_.size() + asked.size() > kMaxCachedNames) names_.clear();
    for (auto& [atom, cookie] : asked) {
      xcb_generic_error_t* error = nullptr;
      Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c(), cookie, &error));
      std::free(error);
      if (!reply) continue;
      names_.emplace(
          atom, std::string(xcb_get_atom_name_name(reply.get()),
                            static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))));
    }
    if (xcb_connection_has_error(c())) return checkBroken();
    std::vector<std::string> out;
    for (xcb_atom_t a : atoms) {
      if (auto it = names_.find(a); it != names_.end()) out.push_back(it->second);
    }
    return out;
  }

  std::string nameOf(xcb_atom_t atom) {
    if (atom == XCB_NONE) return "";
    auto n = names({atom});
    return n && !n->empty() ? n->front() : std::string();
  }

  void note(const xcb_generic_event_t* ev) {
    if ((ev->response_type & 0x7f) == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
      changed_ = true;
      ++changes_;
    }
  }

  // Takes every event already received, without waiting.
  void drainQueued() {
    while (Event ev{xcb_poll_for_event(c())}) note(ev.get());
    if (xcb_connection_has_error(c())) (void)checkBroken();
  }

  // The next event, or null when `until` (or the context's deadline) passed, the context ended,
  // or the connection broke.
  Event nextEvent(const base::Context& ctx, std::optional<base::Clock::time_point> until) {
    std::optional<base::Clock::time_point> bound = ctx.Deadline();
    if (until && (!bound || *until < *bound)) bound = until;
    for (;;) {
      if (Event ev{xcb_poll_for_event(c())}) return ev;
      if (xcb_connection_has_error(c())) {
        (void)checkBroken();
        return nullptr;
      }
      if (ctx.Done()) return nullptr;
      int timeoutMs = -1;
      if (bound) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*bound - base::Clock::now());
        if (left.count() <= 0) return nullptr;
        timeoutMs = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
      }
      xcb_flush(c());
      pollfd fds[2] = {{xcb_get_file_descriptor(c()), POLLIN, 0}, {wakeFd_.Get(), POLLIN, 0}};
      int n = ::poll(fds, 2, timeoutMs);
      if (n < 0 && errno != EINTR) {
        broken_ = true;
        problem_ = base::Error::FromErrno(errno).Mark(ErrConnection);
        return nullptr;
      }
      if (n > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t r = ::read(wakeFd_.Get(), &count, sizeof count);
      }
    }
  }

  // One transfer: converts CLIPBOARD to `target` on a fresh requestor window and reads the
  // answer, following INCR. With `wantAtoms` the answer must be a list of atoms.
  base::Result<Transfer> convert(const base::Context& ctx, xcb_atom_t target, std::size_t maxBytes,
                                 bool wantAtoms) {
    if (broken_) return connectionError();
    const auto start = base::Clock::now();
    const auto limit = start + kTransferLimit;
    auto deadline = start + kTransferTimeout;
    xcb_window_t win = xcb_generate_id(c());
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, win, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    struct WindowGuard {
      xcb_connection_t* conn;
      xcb_window_t win;
      ~WindowGuard() {
        xcb_destroy_window(conn, win);
        xcb_flush(conn);
      }
    } guard{c(), win};
    xcb_convert_selection(c(), win, clipboard_, target, property_, XCB_CURRENT_TIME);

    // The owner's answer: a SelectionNotify sent to our window.
    xcb_atom_t property = XCB_NONE;
    for (;;) {
      Event ev = nextEvent(ctx, deadline);
      if (!ev) return waitError(ctx);
      note(ev.get());
      if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
      auto* sn = reinterpret_cast<xcb_selection_notify_event_t*>(ev.get());
      if (sn->requestor != win) continue;
      property = sn->property;
      break;
    }
    if (property == XCB_NONE) return ErrTargetRefused;
    if (property != property_) return ErrMalformed;

    // The answer itself; reading it deletes it, which for INCR tells the owner to send the
    // first chunk.
    Reply<xcb_get_property_reply_t> reply = VX_TRY(getProperty(win, maxBytes));
    if (reply->type == XCB_NONE) return ErrMalformed;
    if (wantAtoms && (reply->format != 32 || reply->type == incr_)) return ErrMalformed;
    Transfer out;
    if (reply->type != incr_) {
      VX_TRY(append(out.data, reply.get(), maxBytes));
      out.type = nameOf(reply->type);
      return out;
    }

    // INCR: each new value of the property is one chunk; an empty one ends the transfer. The
    // owner has kTransferTimeout for each chunk, and the whole transfer kTransferLimit.
    // The chunks are kept as they arrived and joined once at the end, each freed as soon as it is
    // copied: the data is copied once, never regrown on the way (owners rarely announce the size),
    // and the joining holds little more than the data itself. Small chunks are gathered into
    // pieces of their own, so that an owner sending a byte at a time costs no reply per byte.
    struct Piece {
      Reply<xcb_get_property_reply_t> chunk;  // a big chunk as it came, or null
      std::string gathered;                   // else small chunks, appended
    };
    std::vector<Piece> pieces;
    std::size_t total = 0;
    xcb_atom_t type = XCB_NONE;
    deadline = std::min(base::Clock::now() + kTransferTimeout, limit);
    for (;;) {
      Event ev = nextEvent(ctx, deadline);
      if (!ev) return waitError(ctx);
      note(ev.get());
      if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev.get());
      if (pn->window != win || pn->atom != property_ || pn->state != XCB_PROPERTY_NEW_VALUE) {
        continue;
      }
      Reply<xcb_get_property_reply_t> chunk = VX_TRY(getProperty(win, maxBytes - total));
      if (chunk->type == XCB_NONE) continue;  // already read: a notification for our own delete
      const auto len = static_cast<std::size_t>(xcb_get_property_value_length(chunk.get()));
      if (len == 0) break;
      if (chunk->bytes_after > 0 || len > maxBytes - total) return ErrTooLarge;
      type = chunk->type;
      total += len;
      if (len >= kKeptChunkBytes) {
        pieces.push_back(Piece{std::move(chunk), {}});
      } else {
        if (pieces.empty() || pieces.back().chunk ||
            pieces.back().gathered.size() >= kGatherBytes) {
          pieces.emplace_back();
        }
        pieces.back().gathered.append(static_cast<const char*>(xcb_get_property_value(chunk.get())),
                                      len);
      }
      deadline = std::min(base::Clock::now() + kTransferTimeout, limit);
    }
    out.data.reserve(total);
    for (Piece& piece : pieces) {
      if (piece.chunk) {
        VX_TRY(append(out.data, piece.chunk.get(), maxBytes));
      } else {
        out.data += piece.gathered;
      }
      piece = Piece{};
    }
    out.type = nameOf(type);
    return out;
  }

  // Reads and deletes the answer property, asking for at most one word more than `room`, so that
  // a larger value shows as bytes left over.
  base::Result<Reply<xcb_get_property_reply_t>> getProperty(xcb_window_t win, std::size_t room) {
    const auto words = static_cast<std::uint32_t>(std::min<std::size_t>(room / 4 + 1, UINT32_MAX));
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c(), xcb_get_property(c(), 1, win, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
        nullptr));
    if (!reply) return checkBroken();
    return reply;
  }

  static base::Status append(std::string& data, const xcb_get_property_reply_t* reply,
                             std::size_t maxBytes) {
    if (reply->bytes_after > 0) return ErrTooLarge;
    const auto len = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    if (len > maxBytes - data.size()) return ErrTooLarge;
    data.append(static_cast<const char*>(xcb_get_property_value(reply)), len);
    return base::Ok();
  }

  base::Error waitError(const base::Context& ctx) {
    if (broken_) return problem_;
    if (auto err = ctx.Err()) return *err;
    return base::Error(ErrTransferTimeout)
        .WithMessage(fmt::format(
            "{} (within {}s)", ErrTransferTimeout.text,
            std::chrono::duration_cast<std::chrono::seconds>(kTransferTimeout).count()));
  }

  detail::Conn conn_;
  xcb_window_t root_;
  std::uint8_t xfixesFirstEvent_;
  base::UniqueFd wakeFd_;
  xcb_atom_t clipboard_ = XCB_NONE;
  xcb_atom_t targets_ = XCB_NONE;
  xcb_atom_t incr_ = XCB_NONE;
  xcb_atom_t property_ = XCB_NONE;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
  std::unordered_map<xcb_atom_t, std::string> names_;
  bool changed_ = false;
  std::uint64_t changes_ = 0;
  bool broken_ = false;
  base::Error problem_{std::string(ErrConnection.text)};
  bool resChecked_ = false;
  bool hasRes_ = false;
};

Selection::Selection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Selection::~Selection() = default;

base::Result<std::unique_ptr<Selection>> Selection::Open() {
  detail::Connected connected = VX_TRY(detail::Connect());
  xcb_connection_t* conn = connected.conn.get();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_xfixes_id);
  if (ext == nullptr || !ext->present) return base::Error("X server lacks the XFixes extension");
  // XFixes requires the version handshake before any other request.
  Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      conn, xcb_xfixes_query_version(conn, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
      nullptr));
  if (!version) return base::Error("XFixes version query failed");

  base::UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wakeFd) return base::Error::FromErrno(errno).Wrap("x11: eventfd");
  auto impl = std::make_unique<Impl>(std::move(connected), ext->first_event, std::move(wakeFd));
  VX_TRY(impl->Setup());
  return std::unique_ptr<Selection>(new Selection(std::move(impl)));
}

Selection::Wake Selection::Wait(const base::Context& ctx,
                                std::optional<base::Clock::time_point> until) {
  return impl_->Wait(ctx, until);
}

base::Result<WindowID> Selection::Owner() { return impl_->Owner(); }

std::uint64_t Selection::Changes() const { return impl_->Changes(); }

base::Result<std::vector<std::string>> Selection::Targets(const base::Context& ctx) {
  return impl_->Targets(ctx);
}

base::Result<Transfer> Selection::Read(const base::Context& ctx, std::string_view target,
                                       std::size_t maxBytes) {
  return impl_->Read(ctx, target, maxBytes);
}

base::Error Selection::Problem() const { return impl_->Problem(); }

std::uint32_t Selection::ClientPID(WindowID window) { return impl_->ClientPID(window); }

std::pair<std::string, std::string> Selection::ClassOf(WindowID window) {
  return impl_->ClassOf(window);
}

WindowID Selection::ActiveWindow() { return impl_->ActiveWindow(); }

}  // namespace vellumix::x11
