// vx_test_owner: a small X client for tests that owns the CLIPBOARD selection and behaves well or
// badly on purpose, or shows a window that records the keys it receives.
//
//   vx_test_owner text <text>                  serve the text (UTF8_STRING, STRING)
//   vx_test_owner big-text <bytes> [chunk]     serve that many bytes of text, through INCR in
//                                              chunks of 256 KiB or the size given
//                                              (support/big_text.h says which text)
//   vx_test_owner image <file> <mime type> [text]
//                                              serve the file's bytes as that type (INCR if
//                                              large), and the text beside it when given
//   vx_test_owner secret <text>                serve the text marked as a password manager's
//   vx_test_owner silent                       offer text, never answer a request (print
//                                              "request" for each one)
//   vx_test_owner garbage                      answer every request with nonsense
//   vx_test_owner incr-stall                   announce a huge INCR transfer, never send a chunk
//   vx_test_owner flap <per second> <seconds>  take the clipboard again and again, each time
//                                              with the text "flap <n>"; then keep the last one
//   vx_test_owner watch                        print the wall-clock time (ns since the epoch) of
//                                              every change of the clipboard's owner
//   vx_test_owner feed                         take the clipboard again for every line read on
//                                              standard input: "text <bytes>" (random text of
//                                              that size, never the same twice) or "image <file>
//                                              <mime type>"; answers "ready" for each line
//   vx_test_owner window <instance> <class> <keys file>
//                                              map a focused window with that WM_CLASS and append
//                                              each key pressed to the file: the modifiers held
//                                              (ctrl+, shift+, alt+, super+, in that order), then
//                                              the key's unshifted keysym: the character for
//                                              ASCII, else its value in decimal ("ctrl+v",
//                                              "ctrl+shift+v", "shift+65379" for shift+Insert)
//
// It prints "ready" on standard output once it owns the clipboard (or, after "window <id>", once
// its window is mapped), and for flap "done <n>" when it stops changing owner. It runs until killed
// or, for the owner modes, until another client takes the clipboard.

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/big_text.h"

namespace {

xcb_connection_t* conn;
xcb_window_t root;

xcb_atom_t atom(const std::string& name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr);
  if (r == nullptr) std::exit(3);
  xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

xcb_window_t newWindow(std::uint32_t eventMask) {
  xcb_window_t w = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
  return w;
}

void ready() {
  // A round trip: everything sent before it has been processed by the server.
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  std::printf("ready\n");
  std::fflush(stdout);
}

// Data above this goes through INCR, in chunks of this size unless told otherwise.
constexpr std::size_t kChunk = 256 * 1024;

struct Offer {
  std::map<xcb_atom_t, std::string> data;  // target -> bytes
};

// A transfer in progress through INCR.
struct Incr {
  xcb_atom_t property;
  xcb_atom_t type;
  std::shared_ptr<const std::string> data;  // a copy: the offer may be replaced meanwhile
  std::size_t sent = 0;
};

class Owner {
 public:
  enum class Behaviour { Serve, Silent, Garbage, IncrStall };

  Owner(Offer offer, Behaviour behaviour, std::size_t chunk = kChunk)
      : offer_(std::move(offer)), behaviour_(behaviour), chunk_(chunk) {
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    incr_ = atom("INCR");
    window_ = newWindow(XCB_EVENT_MASK_PROPERTY_CHANGE);
  }

  void Take(xcb_window_t w) {
    xcb_set_selection_owner(conn, w, clipboard_, XCB_CURRENT_TIME);
    xcb_flush(conn);
  }
  void Take() { Take(window_); }
  void SetOffer(Offer offer) { offer_ = std::move(offer); }

  // Handles one event; false when the clipboard was taken by someone else.
  bool Handle(xcb_generic_event_t* ev) {
    switch (ev->response_type & 0x7f) {
      case XCB_SELECTION_CLEAR:
        return false;
      case XCB_SELECTION_REQUEST:
        request(reinterpret_cast<xcb_selection_request_event_t*>(ev));
        break;
      case XCB_PROPERTY_NOTIFY:
        property(reinterpret_cast<xcb_property_notify_event_t*>(ev));
        break;
      default:
        break;
    }
    return true;
  }

 private:
  void notify(const xcb_selection_request_event_t* req, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req->time;
    n.requestor = req->requestor;
    n.selection = req->selection;
    n.target = req->target;
    n.property = property;
    xcb_send_event(conn, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&n));
    xcb_flush(conn);
  }

  void request(const xcb_selection_request_event_t* req) {
    xcb_atom_t prop = req->property == XCB_NONE ? req->target : req->property;
    if (behaviour_ == Behaviour::Silent) {
      // Tells the test that a reader is now waiting for an answer that never comes.
      std::printf("request\n");
      std::fflush(stdout);
      return;
    }
    if (behaviour_ == Behaviour::Garbage) {
      // Random bytes in the wrong format, under a type nobody asked for.
      std::string junk;
      for (int i = 0; i < 64; ++i) junk.push_back(static_cast<char>(std::rand()));
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, req->requestor, prop, XCB_ATOM_INTEGER, 16,
                          static_cast<std::uint32_t>(junk.size() / 2), junk.data());
      notify(req, prop);
      return;
    }
    if (req->target == targets_) {
      std::vector<xcb_atom_t> list{targets_};
      for (const auto& [t, bytes] : offer_.data) list.push_back(t);
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, req->requestor, prop, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(list.size()), list.data());
      notify(req, prop);
      return;
    }
    auto it = offer_.data.find(req->target);
    if (it == offer_.data.end()) {
      notify(req, XCB_NONE);
      return;
    }
    if (behaviour_ == Behaviour::IncrStall || it->second.size() > kChunk) {
      std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(conn, req->requestor, XCB_CW_EVENT_MASK, &events);
      std::uint32_t size = behaviour_ == Behaviour::IncrStall
                               ? 0x7fffffffu
                               : static_cast<std::uint32_t>(it->second.size());
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, req->requestor, prop, incr_, 32, 1, &size);
      if (behaviour_ == Behaviour::Serve) {
        incr_by_window_[req->requestor] =
            Incr{prop, req->target, std::make_shared<const std::string>(it->second), 0};
      }
      notify(req, prop);
      return;
    }
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, req->requestor, prop, req->target, 8,
                        static_cast<std::uint32_t>(it->second.size()), it->second.data());
    notify(req, prop);
  }

  void property(const xcb_property_notify_event_t* pn) {
    if (pn->state != XCB_PROPERTY_DELETE) return;
    auto it = incr_by_window_.find(pn->window);
    if (it == incr_by_window_.end() || it->second.property != pn->atom) return;
    Incr& t = it->second;
    std::size_t n = std::min(chunk_, t.data->size() - t.sent);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, pn->window, t.property, t.type, 8,
                        static_cast<std::uint32_t>(n), t.data->data() + t.sent);
    xcb_flush(conn);
    if (n == 0) {
      incr_by_window_.erase(it);
    } else {
      t.sent += n;
    }
  }

  Offer offer_;
  Behaviour behaviour_;
  std::size_t chunk_;
  xcb_atom_t clipboard_, targets_, incr_;
  xcb_window_t window_;
  std::map<xcb_window_t, Incr> incr_by_window_;
};

Offer textOffer(const std::string& text) {
  Offer o;
  o.data[atom("UTF8_STRING")] = text;
  o.data[XCB_ATOM_STRING] = text;
  return o;
}

// Serves until the clipboard is taken or the connection ends.
int serve(Owner& owner) {
  owner.Take();
  ready();
  while (xcb_generic_event_t* ev = xcb_wait_for_event(conn)) {
    bool keep = owner.Handle(ev);
    std::free(ev);
    if (!keep) return 0;
  }
  return 0;
}

int flap(int perSecond, int seconds) {
  Owner owner(textOffer("flap 0"), Owner::Behaviour::Serve);
  xcb_window_t windows[2] = {newWindow(0), newWindow(0)};
  ready();
  const auto step = std::chrono::microseconds(1'000'000 / perSecond);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto next = std::chrono::steady_clock::now();
  int n = 0;
  while (std::chrono::steady_clock::now() < end) {
    ++n;
    owner.SetOffer(textOffer("flap " + std::to_string(n)));
    owner.Take(windows[n % 2]);
    // Answer whoever asked meanwhile; a clear is expected (we take it from ourselves).
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
      if ((ev->response_type & 0x7f) != XCB_SELECTION_CLEAR) owner.Handle(ev);
      std::free(ev);
    }
    next += step;
    std::this_thread::sleep_until(next);
  }
  std::printf("done %d\n", n);
  std::fflush(stdout);
  // Serve the last content until another client takes it (the clears of our own take-overs
  // may still be queued).
  const xcb_window_t last = windows[n % 2];
  while (xcb_generic_event_t* ev = xcb_wait_for_event(conn)) {
    bool keep = true;
    if ((ev->response_type & 0x7f) == XCB_SELECTION_CLEAR) {
      keep = reinterpret_cast<xcb_selection_clear_event_t*>(ev)->owner != last;
    } else {
      owner.Handle(ev);
    }
    std::free(ev);
    if (!keep) return 0;
  }
  return 0;
}

std::string readFile(const std::string& path);

// Random text of `size` bytes: base64 letters in words of up to 15, so that the full-text index
// sees many distinct words.
std::string randomText(std::mt19937_64& rng, std::size_t size) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(size, ' ');
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 10 == 0) bits = rng();
    const auto v = static_cast<unsigned>(bits & 63);
    bits >>= 6;
    if (v >= 60 && i > 0 && text[i - 1] != ' ') continue;  // a space (about one in 16)
    text[i] = kLetters[v];
  }
  return text;
}

// One owner whose offer is replaced by every line on standard input; between lines it answers
// requests for the current offer (and finishes INCR transfers of earlier ones).
int feed() {
  Owner owner(textOffer(""), Owner::Behaviour::Serve);
  std::mt19937_64 rng(std::random_device{}());
  // Two windows taking turns, so that every line is a change of owner, as from another program.
  const xcb_window_t windows[2] = {newWindow(0), newWindow(0)};
  unsigned long lines = 0;
  std::string pending;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {xcb_get_file_descriptor(conn), POLLIN, 0}};
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
      // A clear only means that someone else owns the clipboard until the next line.
      if ((ev->response_type & 0x7f) != XCB_SELECTION_CLEAR) owner.Handle(ev);
      std::free(ev);
    }
    if (xcb_connection_has_error(conn)) return 3;
    if (::poll(fds, 2, -1) < 0) return 3;
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return 0;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      std::istringstream line(pending.substr(0, eol));
      pending.erase(0, eol + 1);
      std::string kind, arg, mime;
      line >> kind >> arg >> mime;
      if (kind == "text") {
        owner.SetOffer(textOffer(randomText(rng, std::strtoull(arg.c_str(), nullptr, 10))));
      } else if (kind == "image") {
        Offer offer;
        offer.data[atom(mime)] = readFile(arg);
        owner.SetOffer(std::move(offer));
      } else {
        std::fprintf(stderr, "vx_test_owner: feed: bad line\n");
        return 2;
      }
      owner.Take(windows[++lines % 2]);
      ready();
    }
  }
}

int window(const std::string& instance, const std::string& cls, const std::string& keysFile) {
  xcb_window_t w = xcb_generate_id(conn);
  std::uint32_t values[2] = {0xffffff, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, root, 100, 100, 300, 200, 1,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  std::string wmClass = instance + '\0' + cls + '\0';
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
  std::string title = "vx-target";
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                      &pid);
  xcb_map_window(conn, w);
  xcb_flush(conn);
  std::printf("window %u\n", w);
  ready();
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(conn);
  while (xcb_generic_event_t* ev = xcb_wait_for_event(conn)) {
    if ((ev->response_type & 0x7f) == XCB_KEY_PRESS) {
      auto* kp = reinterpret_cast<xcb_key_press_event_t*>(ev);
      xcb_keysym_t sym = xcb_key_symbols_get_keysym(syms, kp->detail, 0);
      // Modifier keys pressed on their own are not what we record.
      if (sym < 0xffe1 || sym > 0xffee) {
        std::string key;
        if (kp->state & XCB_MOD_MASK_CONTROL) key += "ctrl+";
        if (kp->state & XCB_MOD_MASK_SHIFT) key += "shift+";
        // Alt and super as the default map puts them (Mod1, Mod4).
        if (kp->state & XCB_MOD_MASK_1) key += "alt+";
        if (kp->state & XCB_MOD_MASK_4) key += "super+";
        key += sym < 0x80 ? std::string(1, static_cast<char>(sym)) : std::to_string(sym);
        std::ofstream(keysFile, std::ios::app) << key << "\n";
      }
    }
    std::free(ev);
  }
  xcb_key_symbols_free(syms);
  return 0;
}

int watch() {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_xfixes_id);
  if (ext == nullptr || !ext->present) return 3;
  std::free(xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 5, 0), nullptr));
  xcb_xfixes_select_selection_input(conn, root, atom("CLIPBOARD"),
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  ready();
  while (xcb_generic_event_t* ev = xcb_wait_for_event(conn)) {
    if ((ev->response_type & 0x7f) == ext->first_event + XCB_XFIXES_SELECTION_NOTIFY) {
      auto now = std::chrono::system_clock::now().time_since_epoch();
      std::printf("%lld\n", static_cast<long long>(
                                std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
      std::fflush(stdout);
    }
    std::free(ev);
  }
  return 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vx_test_owner <mode> [arguments]\n");
    return 2;
  }
  int screenNumber = 0;
  conn = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(conn)) {
    std::fprintf(stderr, "vx_test_owner: cannot connect to the X display\n");
    return 3;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  root = screens.data->root;

  const std::string mode = argv[1];
  if (mode == "text" && argc == 3) {
    Owner owner(textOffer(argv[2]), Owner::Behaviour::Serve);
    return serve(owner);
  }
  if (mode == "big-text" && (argc == 3 || argc == 4)) {
    std::string text = vellumix::testing::BigText(std::strtoull(argv[2], nullptr, 10));
    const std::size_t chunk = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : kChunk;
    if (chunk == 0) return 2;
    Owner owner(textOffer(text), Owner::Behaviour::Serve, chunk);
    return serve(owner);
  }
  if (mode == "image" && (argc == 4 || argc == 5)) {
    Offer offer = argc == 5 ? textOffer(argv[4]) : Offer{};
    offer.data[atom(argv[3])] = readFile(argv[2]);
    Owner owner(std::move(offer), Owner::Behaviour::Serve);
    return serve(owner);
  }
  if (mode == "secret" && argc == 3) {
    Offer offer = textOffer(argv[2]);
    offer.data[atom("x-kde-passwordManagerHint")] = "secret";
    Owner owner(std::move(offer), Owner::Behaviour::Serve);
    return serve(owner);
  }
  if (mode == "silent" || mode == "garbage" || mode == "incr-stall") {
    Owner::Behaviour b = mode == "silent"    ? Owner::Behaviour::Silent
                         : mode == "garbage" ? Owner::Behaviour::Garbage
                                             : Owner::Behaviour::IncrStall;
    Owner owner(textOffer("never delivered"), b);
    return serve(owner);
  }
  if (mode == "flap" && argc == 4) return flap(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "watch" && argc == 2) return watch();
  if (mode == "feed" && argc == 2) return feed();
  if (mode == "window" && argc == 5) return window(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "vx_test_owner: bad arguments\n");
  return 2;
}
