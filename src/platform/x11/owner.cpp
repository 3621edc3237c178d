#include "platform/x11/owner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/context.h"
#include "base/mutex.h"
#include "base/unique_fd.h"
#include "platform/x11/connect.h"

namespace vellumix::x11 {
namespace {

// The property of our own window that a zero-length append touches: its PropertyNotify carries
// the server time we take the selection at.
constexpr std::string_view kStampName = "VELLUMIX_OWNER_STAMP";
// The size of one INCR chunk, and the largest answer sent in one piece: far under any server's
// request limit (4 Mi words with BIG-REQUESTS, 256 KiB without). Measured with bench/owner_bench
// (a 40 MB text read back by xclip): 256 KiB and 1 MiB take about the same time, 4 MiB twice as
// long; a smaller chunk costs more round trips through the requestor.
constexpr std::size_t kChunkBytes = 1024 * 1024;
// How long Own waits for the server time it takes the selection at (the PropertyNotify of its
// stamp) before it calls the connection failed.
constexpr std::chrono::milliseconds kOwnTimeout{2000};
// A MULTIPLE request with more pairs than this is refused.
constexpr std::uint32_t kMaxMultiplePairs = 1024;

template <class T>
struct Freed {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freed<T>>;
using Event = std::unique_ptr<xcb_generic_event_t, Freed<xcb_generic_event_t>>;

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return (ch & 0x80) == 0; });
}

// UTF-8 as ISO 8859-1: every character outside it (and every byte that is not valid UTF-8)
// becomes '?'.
std::string latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xe  ? 3
                      : (b >> 3) == 0x1e ? 4
                                         : 0;
    bool valid = len != 0 && i + len <= utf8.size();
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto cont = static_cast<unsigned char>(utf8[i + k]);
      valid = (cont & 0xc0) == 0x80;
      cp = (cp << 6) | (cont & 0x3f);
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    out += cp < 0x100 ? static_cast<char>(cp) : '?';
    i += len;
  }
  return out;
}

// Whether `a` is earlier than `b` on the server's clock (milliseconds that wrap around).
bool earlier(xcb_timestamp_t a, xcb_timestamp_t b) { return static_cast<std::int32_t>(a - b) < 0; }

}  // namespace

Offer TextOffer(std::string text) {
  const bool ascii = isAscii(text);
  auto data = std::make_shared<const std::string>(std::move(text));
  Offer offer;
  offer.formats = {
      Format{"UTF8_STRING", data},
      Format{"text/plain;charset=utf-8", data},
      Format{"text/plain", data},
      Format{"STRING", data, "", ascii ? Conversion::None : Conversion::Latin1},
      Format{"TEXT", data, "UTF8_STRING"},
  };
  return offer;
}

Offer ImageOffer(std::string png) {
  Offer offer;
  offer.formats = {Format{"image/png", std::make_shared<const std::string>(std::move(png))}};
  return offer;
}

class SelectionOwner::Impl {
 public:
  Impl(detail::Connected connected, base::UniqueFd stopFd)
      : conn_(std::move(connected.conn)), root_(connected.root), stopFd_(std::move(stopFd)) {}

  ~Impl() {
    Release(SelectionName::Clipboard);
    Release(SelectionName::Primary);
    if (thread_.joinable()) {
      thread_.request_stop();
      wake();
      thread_.join();
    }
  }

  base::Status Setup() {
    window_ = xcb_generate_id(c());
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_generic_error_t* error = xcb_request_check(
        c(), xcb_create_window_checked(c(), XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0,
                                       XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                       XCB_CW_EVENT_MASK, &mask));
    if (error != nullptr) {
      const int code = error->error_code;
      std::free(error);
      return base::Error(
          fmt::format("x11: creating the selection window refused (X error {})", code));
    }
    const std::array<std::string_view, 7> names = {
        "CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "ATOM_PAIR", kStampName};
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
    for (std::size_t i = 0; i < names.size(); ++i) {
      cookies[i] =
          xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
    }
    std::array<xcb_atom_t, names.size()> atoms{};
    for (std::size_t i = 0; i < names.size(); ++i) {
      Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c(), cookies[i], nullptr));
      if (!reply) return connectionError();
      atoms[i] = reply->atom;
    }
    clipboard_ = atoms[0];
    targets_ = atoms[1];
    timestamp_ = atoms[2];
    multiple_ = atoms[3];
    incr_ = atoms[4];
    atomPair_ = atoms[5];
    stamp_ = atoms[6];
    // Chunks stay well under the largest request the server takes (in 4-byte units, with room
    // for the request's header).
    const std::size_t maxRequest = std::size_t{xcb_get_maximum_request_length(c())} * 4;
    chunkBytes_ = std::min(kChunkBytes, maxRequest / 2);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    return base::Ok();
  }

  base::Status Own(SelectionName which, Offer offer) {
    base::MutexLock owning(ownMu_);
    auto offered = std::make_shared<Offered>();
    offered->formats = std::move(offer.formats);
    offered->targets.reserve(offered->formats.size());
    offered->types.reserve(offered->formats.size());
    for (const Format& f : offered->formats) {
      offered->targets.push_back(VX_TRY(intern(f.target)));
      offered->types.push_back(f.type.empty() ? offered->targets.back() : VX_TRY(intern(f.type)));
    }
    offered->time = VX_TRY(serverTime());

    const xcb_atom_t selection = atomOf(which);
    {
      base::MutexLock lock(mu_);
      if (broken_) return problem_;
      // The state is in place before the request leaves: the first requestor may be quicker than
      // our own confirmation below.
      const xcb_void_cookie_t set = xcb_set_selection_owner(c(), window_, selection, offered->time);
      Ownership& own = owned_[index(which)];
      own.offered = offered;
      own.sequence = set.sequence;
    }
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), selection), nullptr));
    wake();
    if (!reply) {
      base::MutexLock lock(mu_);
      owned_[index(which)] = {};
      return brokenLocked();
    }
    if (reply->owner != window_) {
      base::MutexLock lock(mu_);
      // Only our own offer is dropped: a SelectionClear may have done it already.
      if (owned_[index(which)].offered == offered) owned_[index(which)] = {};
      return ErrOwnRefused;
    }
    return base::Ok();
  }

  bool Owns(SelectionName which) const {
    base::MutexLock lock(mu_);
    return owned_[index(which)].offered != nullptr;
  }

  void Release(SelectionName which) {
    base::MutexLock owning(ownMu_);
    xcb_timestamp_t time = 0;
    {
      base::MutexLock lock(mu_);
      Ownership& own = owned_[index(which)];
      if (!own.offered || broken_) {
        own = {};
        return;
      }
      time = own.offered->time;
      own = {};
    }
    const xcb_atom_t selection = atomOf(which);
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), selection), nullptr));
    wake();
    // With our own time, a later owner's claim is never undone (the server ignores a change
    // dated before the last one).
    if (reply && reply->owner == window_) {
      xcb_set_selection_owner(c(), XCB_NONE, selection, time);
      xcb_flush(c());
    }
  }

  WindowID Window() const { return window_; }

 private:
  // An offer as the serving thread answers it: the formats with their atoms, and the time of the
  // ownership.
  struct Offered {
    std::vector<Format> formats;
    std::vector<xcb_atom_t> targets;
    std::vector<xcb_atom_t> types;
    xcb_timestamp_t time = 0;
  };
  struct Ownership {
    std::shared_ptr<const Offered> offered;  // null when not ours
    // The sequence number of our SetSelectionOwner request: a SelectionClear the server sent
    // before it processed that request is about an earlier ownership.
    std::uint32_t sequence = 0;
  };
  // One INCR transfer, keyed by the requestor's window and property.
  struct Transfer {
    std::shared_ptr<const std::string> data;
    xcb_atom_t type = XCB_NONE;
    std::size_t offset = 0;
    std::chrono::steady_clock::time_point deadline;
  };
  using TransferKey = std::pair<xcb_window_t, xcb_atom_t>;

  xcb_connection_t* c() const { return conn_.get(); }
  static std::size_t index(SelectionName which) {
    return which == SelectionName::Clipboard ? 0 : 1;
  }
  xcb_atom_t atomOf(SelectionName which) const {
    return which == SelectionName::Clipboard ? clipboard_ : xcb_atom_t{XCB_ATOM_PRIMARY};
  }

  // Wakes the serving thread. A thread that waits for a reply reads whatever events arrive
  // before it into xcb's queue, where the serving thread's poll of the socket does not see them:
  // every reply taken outside the serving thread is followed by a wake.
  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_.Get(), &one, sizeof one);
  }

  base::Error connectionError() EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    return brokenLocked();
  }

  base::Error brokenLocked() REQUIRES(mu_) {
    if (!broken_) {
      if (int err = xcb_connection_has_error(c())) {
        broken_ = true;
        problem_ = base::Error(ErrConnection)
                       .WithMessage(fmt::format("{} (xcb error {})", ErrConnection.text, err));
      }
    }
    if (broken_) return problem_;
    return base::Error(ErrConnection)
        .WithMessage(fmt::format("{} (the server did not answer)", ErrConnection.text));
  }

  // The atom named `name`, from the cache (Own's alone) or asked of the server.
  base::Result<xcb_atom_t> intern(const std::string& name) REQUIRES(ownMu_) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c(), xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    wake();
    if (!reply) return connectionError();
    atoms_.emplace(name, reply->atom);
    return reply->atom;
  }

  // The server's current time, from the PropertyNotify of a zero-length append to our window's
  // stamp property, which the serving thread hands over. One stamp is asked at a time.
  base::Result<xcb_timestamp_t> serverTime() REQUIRES(ownMu_) EXCLUDES(mu_) {
    base::UniqueLock lock(mu_);
    if (broken_) return problem_;
    const std::uint64_t before = stamps_;
    xcb_change_property(c(), XCB_PROP_MODE_APPEND, window_, stamp_, XCB_ATOM_INTEGER, 32, 0,
                        nullptr);
    xcb_flush(c());
    if (!stamped_.wait_for(lock, kOwnTimeout, [&] {
          mu_.AssertHeld();
          return stamps_ != before || broken_;
        })) {
      return brokenLocked();
    }
    if (stamps_ == before) return problem_;
    return stampTime_;
  }

  // ---- The serving thread ---------------------------------------------------------------------

  void serve(const std::stop_token& stop) {
    const int xfd = xcb_get_file_descriptor(c());
    while (!stop.stop_requested()) {
      while (Event ev{xcb_poll_for_event(c())}) handle(ev.get());
      if (xcb_connection_has_error(c())) break;
      dropIdle();
      xcb_flush(c());
      int timeoutMs = -1;
      if (!transfers_.empty()) {
        auto first = std::min_element(transfers_.begin(), transfers_.end(), [](auto& a, auto& b) {
                       return a.second.deadline < b.second.deadline;
                     })->second.deadline;
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
        timeoutMs = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {stopFd_.Get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, timeoutMs);
      if (n < 0 && errno != EINTR) break;
      if (n > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t r = ::read(stopFd_.Get(), &count, sizeof count);
      }
    }
    // Whatever ended the loop, nothing is served any more: Own and Owns must say so.
    base::MutexLock lock(mu_);
    if (!stop.stop_requested()) {
      (void)brokenLocked();
      broken_ = true;
      for (Ownership& own : owned_) own = {};
    }
    stamped_.notify_all();
    transfers_.clear();
  }

  void handle(const xcb_generic_event_t* ev) {
    switch (ev->response_type & 0x7f) {
      case 0:
        handleError(reinterpret_cast<const xcb_generic_error_t*>(ev));
        break;
      case XCB_PROPERTY_NOTIFY:
        handlePropertyNotify(reinterpret_cast<const xcb_property_notify_event_t*>(ev));
        break;
      case XCB_SELECTION_REQUEST:
        handleRequest(*reinterpret_cast<const xcb_selection_request_event_t*>(ev));
        break;
      case XCB_SELECTION_CLEAR:
        handleClear(reinterpret_cast<const xcb_selection_clear_event_t*>(ev), ev->full_sequence);
        break;
      case XCB_DESTROY_NOTIFY:
        endTransfers(reinterpret_cast<const xcb_destroy_notify_event_t*>(ev)->window);
        break;
      default:
        break;
    }
  }

  void handleError(const xcb_generic_error_t* error) {
    // A requestor window that went away under a transfer: nothing more can be sent to it.
    if (error->error_code == XCB_WINDOW) endTransfers(error->resource_id);
  }

  void handlePropertyNotify(const xcb_property_notify_event_t* pn) {
    if (pn->window == window_ && pn->atom == stamp_) {
      base::MutexLock lock(mu_);
      stampTime_ = pn->time;
      ++stamps_;
      stamped_.notify_all();
      return;
    }
    if (pn->state != XCB_PROPERTY_DELETE) return;
    auto it = transfers_.find({pn->window, pn->atom});
    if (it == transfers_.end()) return;
    sendChunk(it);
  }

  void handleClear(const xcb_selection_clear_event_t* ev, std::uint32_t sequence) {
    if (ev->owner != window_) return;
    base::MutexLock lock(mu_);
    for (SelectionName which : {SelectionName::Clipboard, SelectionName::Primary}) {
      if (ev->selection != atomOf(which)) continue;
      Ownership& own = owned_[index(which)];
      // A clear the server sent before it saw our latest SetSelectionOwner ends an earlier
      // ownership, not this one.
      if (own.offered && static_cast<std::int32_t>(sequence - own.sequence) >= 0) own = {};
    }
  }

  void handleRequest(const xcb_selection_request_event_t& req) {
    std::shared_ptr<const Offered> offered;
    {
      base::MutexLock lock(mu_);
      for (SelectionName which : {SelectionName::Clipboard, SelectionName::Primary}) {
        if (req.selection == atomOf(which)) offered = owned_[index(which)].offered;
      }
    }
    xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
    // A request dated before our ownership was meant for an earlier owner.
    if (req.owner != window_ || !offered ||
        (req.time != XCB_CURRENT_TIME && earlier(req.time, offered->time))) {
      property = XCB_NONE;
    } else if (req.target == multiple_) {
      if (req.property == XCB_NONE || !serveMultiple(*offered, req.requestor, req.property)) {
        property = XCB_NONE;
      }
    } else if (!serveOne(*offered, req.requestor, req.target, property)) {
      property = XCB_NONE;
    }
    notify(req, property);
  }

  void notify(const xcb_selection_request_event_t& req, xcb_atom_t property) {
    xcb_selection_notify_event_t sn{};
    sn.response_type = XCB_SELECTION_NOTIFY;
    sn.time = req.time;
    sn.requestor = req.requestor;
    sn.selection = req.selection;
    sn.target = req.target;
    sn.property = property;
    // xcb sends 32 bytes from the pointer it is given.
    std::array<char, 32> buffer{};
    std::memcpy(buffer.data(), &sn, sizeof sn);
    xcb_send_event(c(), 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, buffer.data());
  }

  // Writes `target` to the requestor's `property`; false when the target is refused.
  bool serveOne(const Offered& offered, xcb_window_t requestor, xcb_atom_t target,
                xcb_atom_t property) {
    if (target == targets_) {
      std::vector<xcb_atom_t> list = offered.targets;
      list.insert(list.end(), {targets_, timestamp_, multiple_});
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(list.size()), list.data());
      return true;
    }
    if (target == timestamp_) {
      const xcb_timestamp_t time = offered.time;
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &time);
      return true;
    }
    const auto it = std::find(offered.targets.begin(), offered.targets.end(), target);
    if (it == offered.targets.end() || target == multiple_) return false;
    const auto i = static_cast<std::size_t>(it - offered.targets.begin());
    const Format& format = offered.formats[i];
    std::shared_ptr<const std::string> data = format.data;
    if (!data) data = std::make_shared<const std::string>();
    if (format.conversion == Conversion::Latin1) {
      data = std::make_shared<const std::string>(latin1(*data));
    }
    const xcb_atom_t type = offered.types[i];
    if (data->size() <= chunkBytes_) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<std::uint32_t>(data->size()), data->data());
      return true;
    }
    // INCR: the deletions of the property are what we hear of the requestor from now on, and
    // the destruction of its window what ends the transfer early.
    const TransferKey key{requestor, property};
    if (!transfers_.contains(key)) watch(requestor, +1);
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), UINT32_MAX));
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
    transfers_[key] =
        Transfer{std::move(data), type, 0, std::chrono::steady_clock::now() + kServeTimeout};
    return true;
  }

  // MULTIPLE: the requestor's property lists (target, property) pairs; each is served as a
  // request of its own, and a refused pair's property is written back as None.
  bool serveMultiple(const Offered& offered, xcb_window_t requestor, xcb_atom_t property) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c(),
        xcb_get_property(c(), 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         kMaxMultiplePairs * 2),
        &error));
    std::free(error);
    if (!reply || reply->format != 32 || reply->bytes_after > 0) return false;
    const auto n = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    std::vector<xcb_atom_t> pairs(n - n % 2);
    std::memcpy(pairs.data(), xcb_get_property_value(reply.get()), pairs.size() * 4);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (pairs[i] == multiple_ || pairs[i + 1] == XCB_NONE ||
          !serveOne(offered, requestor, pairs[i], pairs[i + 1])) {
        pairs[i + 1] = XCB_NONE;
      }
    }
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, atomPair_, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
  }

  // The next chunk of a transfer whose requestor took the previous one; the empty chunk that
  // ends it once all is sent.
  void sendChunk(std::map<TransferKey, Transfer>::iterator it) {
    Transfer& t = it->second;
    const auto [window, property] = it->first;
    const std::size_t len = std::min(chunkBytes_, t.data->size() - t.offset);
    // Straight from the shared buffer: xcb writes it to the socket without a copy.
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, property, t.type, 8,
                        static_cast<std::uint32_t>(len), t.data->data() + t.offset);
    t.offset += len;
    t.deadline = std::chrono::steady_clock::now() + kServeTimeout;
    if (len == 0) {
      transfers_.erase(it);
      watch(window, -1);
    }
  }

  void endTransfers(xcb_window_t window) {
    std::erase_if(transfers_, [window](const auto& kv) { return kv.first.first == window; });
    watched_.erase(window);
  }

  void dropIdle() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (it->second.deadline <= now) {
        const xcb_window_t window = it->first.first;
        it = transfers_.erase(it);
        watch(window, -1);
      } else {
        ++it;
      }
    }
  }

  // Counts the transfers on a requestor window: events from it are selected while there is one.
  void watch(xcb_window_t window, int delta) {
    const int before = watched_[window];
    const int count = before + delta;
    if (count <= 0) {
      watched_.erase(window);
    } else {
      watched_[window] = count;
    }
    if (window == window_) return;
    if (before == 0 && count > 0) {
      const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &mask);
    } else if (before > 0 && count <= 0) {
      const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &none);
    }
  }

  detail::Conn conn_;
  xcb_window_t root_;
  xcb_window_t window_ = XCB_NONE;
  base::UniqueFd stopFd_;
  xcb_atom_t clipboard_ = XCB_NONE;
  xcb_atom_t targets_ = XCB_NONE;
  xcb_atom_t timestamp_ = XCB_NONE;
  xcb_atom_t multiple_ = XCB_NONE;
  xcb_atom_t incr_ = XCB_NONE;
  xcb_atom_t atomPair_ = XCB_NONE;
  xcb_atom_t stamp_ = XCB_NONE;
  std::size_t chunkBytes_ = kChunkBytes;

  // Serialises Own and Release; guards the atom cache.
  base::Mutex ownMu_ ACQUIRED_BEFORE(mu_);
  std::unordered_map<std::string, xcb_atom_t> atoms_ GUARDED_BY(ownMu_);

  mutable base::Mutex mu_;
  std::condition_variable stamped_;
  std::array<Ownership, 2> owned_ GUARDED_BY(mu_);  // CLIPBOARD, PRIMARY
  std::uint64_t stamps_ GUARDED_BY(mu_) = 0;        // stamp notifications seen
  xcb_timestamp_t stampTime_ GUARDED_BY(mu_) = 0;   // the time of the latest one
  bool broken_ GUARDED_BY(mu_) = false;
  base::Error problem_ GUARDED_BY(mu_){std::string(ErrConnection.text)};

  // The serving thread's alone.
  std::map<TransferKey, Transfer> transfers_;
  std::unordered_map<xcb_window_t, int> watched_;

  // Last: started once everything above exists, joined before any of it goes.
  std::jthread thread_;
};

SelectionOwner::SelectionOwner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SelectionOwner::~SelectionOwner() = default;

base::Result<std::unique_ptr<SelectionOwner>> SelectionOwner::Open() {
  detail::Connected connected = VX_TRY(detail::Connect());
  base::UniqueFd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stopFd) return base::Error::FromErrno(errno).Wrap("x11: eventfd");
  auto impl = std::make_unique<Impl>(std::move(connected), std::move(stopFd));
  VX_TRY(impl->Setup());
  return std::unique_ptr<SelectionOwner>(new SelectionOwner(std::move(impl)));
}

base::Status SelectionOwner::Own(SelectionName which, Offer offer) {
  return impl_->Own(which, std::move(offer));
}

bool SelectionOwner::Owns(SelectionName which) const { return impl_->Owns(which); }

void SelectionOwner::Release(SelectionName which) { impl_->Release(which); }

WindowID SelectionOwner::Window() const { return impl_->Window(); }

}  // namespace vellumix::x11
