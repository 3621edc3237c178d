// The CLIPBOARD and PRIMARY selections owned in-process, on a private X server and read by real
// clients: xclip for every target, large texts through INCR, many readers at once; a small xcb
// requestor of this file for MULTIPLE, TIMESTAMP, stale requests, and for requestors that die or
// stall in the middle of a transfer; losing the selection to another client and taking it back.

#include "platform/x11/owner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "support/big_text.h"
#include "support/display_required.h"
#include "support/matchers.h"
#include "support/scoped_env.h"
#include "support/wait_for.h"
#include "support/xvfb.h"

namespace vellumix::x11 {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;
using ::vellumix::testing::BigText;
using ::vellumix::testing::ErrorIs;
using ::vellumix::testing::IsOk;
using ::vellumix::testing::ScopedEnv;
using ::vellumix::testing::WaitUntil;
using ::vellumix::testing::XvfbServer;

constexpr std::size_t kMiB = 1024 * 1024;

// `xclip -o` of a selection and target; the output, or std::nullopt when xclip failed (a refused
// target, no owner).
std::optional<std::string> XclipOut(const std::string& selection, const std::string& target = "") {
  std::vector<std::string> args{"-selection", selection, "-o"};
  if (!target.empty()) args.insert(args.end(), {"-t", target});
  base::RunOptions options;
  options.timeout = std::chrono::seconds(30);
  auto run = base::Run("xclip", args, options);
  if (!run || !run->Success()) return std::nullopt;
  return run->out;
}

// A minimal requestor on a connection of its own: converts a selection to a target on its window
// and reads the answer, one step at a time, so that a test can stop anywhere in a transfer.
class Requestor {
 public:
  Requestor() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_);
  }
  ~Requestor() { Disconnect(); }
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;

  // Closes the connection: the server destroys the window, as when the client dies.
  void Disconnect() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
    conn_ = nullptr;
  }

  xcb_atom_t Atom(const std::string& name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }

  // Asks for `target` into `property` and waits for the owner's SelectionNotify: the property it
  // names (None: refused), or std::nullopt when none came.
  std::optional<xcb_atom_t> Convert(const std::string& selection, const std::string& target,
                                    xcb_atom_t property, xcb_timestamp_t time = XCB_CURRENT_TIME) {
    xcb_convert_selection(conn_, window_, Atom(selection), Atom(target), property, time);
    xcb_flush(conn_);
    for (;;) {
      auto ev = next();
      if (!ev) return std::nullopt;
      if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
      return reinterpret_cast<xcb_selection_notify_event_t*>(ev.get())->property;
    }
  }

  struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::string value;
  };
  // Reads the property of our window (and deletes it when `remove`: the INCR step).
  Property Get(xcb_atom_t property, bool remove) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(conn_,
                               xcb_get_property(conn_, remove ? 1 : 0, window_, property,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 64 * kMiB / 4),
                               nullptr);
    Property p;
    if (r == nullptr) return p;
    p.type = r->type;
    p.format = r->format;
    p.value.assign(static_cast<const char*>(xcb_get_property_value(r)),
                   static_cast<std::size_t>(xcb_get_property_value_length(r)));
    std::free(r);
    return p;
  }

  void Set(xcb_atom_t property, xcb_atom_t type, const std::vector<xcb_atom_t>& words) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, property, type, 32,
                        static_cast<std::uint32_t>(words.size()), words.data());
    xcb_flush(conn_);
  }

  // Waits for a new value of `property` (the owner's next INCR chunk).
  bool WaitNewValue(xcb_atom_t property) {
    for (;;) {
      auto ev = next();
      if (!ev) return false;
      if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev.get());
      if (pn->atom == property && pn->state == XCB_PROPERTY_NEW_VALUE) return true;
    }
  }

  // An INCR transfer of `target` on CLIPBOARD up to its first chunk, which is read and deleted
  // when `takeFirst`. Returns whether the owner went that far.
  bool StartIncr(const std::string& target, bool takeFirst) {
    const xcb_atom_t prop = Atom("VX_TEST_INCR");
    if (Convert("CLIPBOARD", target, prop) != prop) return false;
    if (Get(prop, true).type != Atom("INCR")) return false;  // the delete asks for chunk one
    if (!WaitNewValue(prop)) return false;
    return !takeFirst || !Get(prop, true).value.empty();
  }

 private:
  struct Freed {
    void operator()(xcb_generic_event_t* p) const { std::free(p); }
  };
  std::unique_ptr<xcb_generic_event_t, Freed> next() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (auto* ev = xcb_poll_for_event(conn_))
        return std::unique_ptr<xcb_generic_event_t, Freed>(ev);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(conn_) != 0) return nullptr;
      pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
};

std::string randomBytes(std::size_t n) {
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (char& ch : s) ch = static_cast<char>(rng() & 0xff);
  return s;
}

// A go-between for one X client: serves a display of its own, passes everything on to the
// server of `target` (":N") and back, and, once armed, cuts both connections just before the
// client's first request with opcode `cutBefore` reaches the server. The client then sees its
// connection end while it waits for that request's reply.
class CuttingProxy {
 public:
  CuttingProxy(const std::string& target, std::uint8_t cutBefore) : cutBefore_(cutBefore) {
    target_ = "/tmp/.X11-unix/X" + target.substr(1);
    for (int n = 700; n < 800 && listener_ < 0; ++n) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (bindTo(fd, path) && ::listen(fd, 1) == 0) {
        listener_ = fd;
        path_ = path;
        display_ = ":" + std::to_string(n);
      } else {
        ::close(fd);
      }
    }
    if (listener_ >= 0 && ::pipe2(stop_, O_CLOEXEC) == 0) {
      thread_ = std::jthread([this] { serve(); });
    }
  }
  ~CuttingProxy() {
    if (thread_.joinable()) {
      [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  bool Ok() const { return thread_.joinable(); }
  const std::string& Display() const { return display_; }
  // From now on the request with opcode `cutBefore` ends the connection.
  void Arm() { armed_ = true; }
  bool Cut() const { return cut_; }

 private:
  static bool bindTo(int fd, const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  static bool connectTo(int fd, const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  static bool sendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  // A 16-bit number of the client's stream, in the byte order its setup named ('l' or 'B').
  std::uint32_t word16(const std::string& b, std::size_t at) const {
    const std::uint32_t lo = static_cast<std::uint8_t>(b[at + (bigEndian_ ? 1 : 0)]);
    const std::uint32_t hi = static_cast<std::uint8_t>(b[at + (bigEndian_ ? 0 : 1)]);
    return lo | (hi << 8);
  }

  // The length in bytes of the next unit of the client's stream at the front of `pending` (the
  // connection setup first, then one request), or 0 while too little of it has arrived.
  std::size_t nextUnit(const std::string& pending) {
    if (!setupDone_) {
      if (pending.size() < 12) return 0;
      bigEndian_ = pending[0] == 'B';
      auto padded = [](std::size_t n) { return (n + 3) / 4 * 4; };
      return 12 + padded(word16(pending, 6)) + padded(word16(pending, 8));
    }
    if (pending.size() < 4) return 0;
    if (const std::uint32_t units = word16(pending, 2); units != 0) return std::size_t{units} * 4;
    if (pending.size() < 8) return 0;  // a big request: the length follows the header
    const std::uint32_t high = word16(pending, bigEndian_ ? 4 : 6);
    const std::uint32_t low = word16(pending, bigEndian_ ? 6 : 4);
    return std::size_t{low | (high << 16)} * 4;
  }

  void serve() {
    pollfd first[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(first, 2, -1) <= 0 || (first[1].revents & POLLIN) != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string pending;  // what the client sent that is not passed on yet
    bool open = client >= 0 && server >= 0 && connectTo(server, target_);
    char buf[65536];
    while (open) {
      pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0 || (fds[2].revents & POLLIN) != 0) break;
      if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t n = ::recv(server, buf, sizeof buf, 0);
        open = n > 0 && sendAll(client, buf, static_cast<std::size_t>(n));
      }
      if (open && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        open = n > 0;
        if (open) pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t unit; open && (unit = nextUnit(pending)) != 0 && unit <= pending.size();) {
          if (setupDone_ && armed_ && static_cast<std::uint8_t>(pending[0]) == cutBefore_) {
            cut_ = true;
            open = false;
            break;
          }
          setupDone_ = true;
          open = sendAll(server, pending.data(), unit);
          pending.erase(0, unit);
        }
      }
    }
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }

  const std::uint8_t cutBefore_;
  std::string target_;
  std::string path_;
  std::string display_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  bool setupDone_ = false;  // the proxy's thread's alone, as bigEndian_
  bool bigEndian_ = false;
  std::atomic<bool> armed_{false};
  std::atomic<bool> cut_{false};
  std::jthread thread_;
};

class OwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Ok()) VX_SKIP_WITHOUT_DISPLAY(x_.Problem());
    display_.emplace("DISPLAY", x_.Display());
    wayland_.emplace("WAYLAND_DISPLAY", "");
    auto owner = SelectionOwner::Open();
    ASSERT_TRUE(owner.has_value()) << owner.error().Message();
    owner_ = std::move(*owner);
  }

  // Owns CLIPBOARD with `offer` and keeps a weak reference to its first format's bytes, which
  // expires once neither the offer nor a transfer holds them.
  std::weak_ptr<const std::string> OwnWatched(Offer offer) {
    std::weak_ptr<const std::string> bytes = offer.formats.front().data;
    EXPECT_THAT(owner_->Own(SelectionName::Clipboard, std::move(offer)), IsOk());
    return bytes;
  }

  XvfbServer x_;
  std::optional<ScopedEnv> display_;
  std::optional<ScopedEnv> wayland_;
  std::unique_ptr<SelectionOwner> owner_;
};

TEST_F(OwnerTest, ServesEveryTextTargetAndRefusesOthers) {
  struct Case {
    std::string label;
    std::string text;
    std::string latin1;  // what STRING must give
  };
  const Case cases[] = {
      {"ASCII", "plain ascii\twith tabs\n", "plain ascii\twith tabs\n"},
      {"Latin-1 and beyond", "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xe6\x97\xa5\xf0\x9f\x98\x80!",
       "h\xe9llo w\xf6rld ? ??"
       "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_THAT(owner_->Own(SelectionName::Clipboard, TextOffer(c.text)), IsOk());
    EXPECT_TRUE(owner_->Owns(SelectionName::Clipboard));
    EXPECT_FALSE(owner_->Owns(SelectionName::Primary));
    const std::pair<std::string, std::string> targets[] = {
        {"", c.text},  // xclip's default, UTF8_STRING
        {"UTF8_STRING", c.text},
        {"text/plain;charset=utf-8", c.text},
        {"text/plain", c.text},
        {"STRING", c.latin1},
        {"TEXT", c.text},
    };
    for (const auto& [target, want] : targets) {
      SCOPED_TRACE(target);
      EXPECT_EQ(XclipOut("clipboard", target), want);
    }
    auto list = XclipOut("clipboard", "TARGETS");
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> names;
    std::istringstream lines(*list);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    EXPECT_THAT(names,
                UnorderedElementsAreArray({"UTF8_STRING", "text/plain;charset=utf-8", "text/plain",
                                           "STRING", "TEXT", "TARGETS", "TIMESTAMP", "MULTIPLE"}));
    EXPECT_EQ(XclipOut("clipboard", "image/png"), std::nullopt);
  }
}

TEST_F(OwnerTest, ServesAnImageAndPrimaryBesideTheClipboard) {
  // Every byte value, NULs included, and large enough for INCR.
  const std::string png = randomBytes(3 * kMiB + 17);
  ASSERT_THAT(owner_->Own(SelectionName::Clipboard, ImageOffer(png)), IsOk());
  ASSERT_THAT(owner_->Own(SelectionName::Primary, TextOffer("the primary text")), IsOk());
  auto image = XclipOut("clipboard", "image/png");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->size(), png.size());
  EXPECT_TRUE(*image == png);
  EXPECT_EQ(XclipOut("clipboard", "UTF8_STRING"), std::nullopt);
  EXPECT_EQ(XclipOut("primary"), "the primary text");

  owner_->Release(SelectionName::Primary);
  EXPECT_FALSE(owner_->Owns(SelectionName::Primary));
  EXPECT_EQ(XclipOut("primary"), std::nullopt) << "PRIMARY has no owner after Release";
  EXPECT_TRUE(owner_->Owns(SelectionName::Clipboard));
}

TEST_F(OwnerTest, LargeTextsGoThroughIncrToManyReadersAtOnce) {
  {
    SCOPED_TRACE("40 MB, one reader");
    const std::string big = BigText(40'000'000);
    auto bytes = OwnWatched(TextOffer(big));
    auto out = XclipOut("clipboard");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), big.size());
    EXPECT_TRUE(*out == big);
  }
  {
    SCOPED_TRACE("3 MB, ten readers at once");
    const std::string text = BigText(3'000'000);
    ASSERT_THAT(owner_->Own(SelectionName::Clipboard, TextOffer(text)), IsOk());
    std::vector<std::optional<std::string>> outs(10);
    {
      std::vector<std::jthread> readers;
      for (auto& out : outs) readers.emplace_back([&out] { out = XclipOut("clipboard"); });
    }
    for (std::size_t i = 0; i < outs.size(); ++i) {
      ASSERT_TRUE(outs[i].has_value()) << "reader " << i;
      EXPECT_TRUE(*outs[i] == text) << "reader " << i << " read " << outs[i]->size() << " bytes";
    }
  }
}

TEST_F(OwnerTest, ARequestorThatDiesOrStallsMidTransferHoldsUpNobodyAndIsDropped) {
  struct Case {
    std::string label;
    bool dies;  // disconnects after the first chunk; else never takes the second one
  };
  for (const Case& c : {Case{"dies", true}, Case{"stalls", false}}) {
    SCOPED_TRACE(c.label);
    const std::string text = BigText(5'000'000);
    auto bytes = OwnWatched(TextOffer(text));
    Requestor requestor;
    ASSERT_TRUE(requestor.StartIncr("UTF8_STRING", /*takeFirst=*/c.dies));
    if (c.dies) requestor.Disconnect();
    // Another reader meanwhile gets the whole text.
    auto out = XclipOut("clipboard");
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == text) << "read " << out->size() << " bytes";
    // Once the offer is gone, only the abandoned transfer could still hold the text.
    owner_->Release(SelectionName::Clipboard);
    EXPECT_TRUE(
        WaitUntil([&] { return bytes.expired(); }, kServeTimeout + std::chrono::seconds(10)))
        << "the abandoned transfer was never dropped";
  }
}

TEST_F(OwnerTest, AnswersTimestampMultipleAndOldStyleRequests) {
  const std::string text = "caf\xc3\xa9";
  ASSERT_THAT(owner_->Own(SelectionName::Clipboard, TextOffer(text)), IsOk());
  Requestor r;
  const xcb_atom_t prop = r.Atom("VX_TEST_PROP");

  ASSERT_EQ(r.Convert("CLIPBOARD", "TIMESTAMP", prop), prop);
  auto stamp = r.Get(prop, true);
  ASSERT_EQ(stamp.type, XCB_ATOM_INTEGER);
  ASSERT_EQ(stamp.value.size(), 4u);
  xcb_timestamp_t time = 0;
  std::memcpy(&time, stamp.value.data(), 4);
  EXPECT_NE(time, XCB_CURRENT_TIME) << "owned at a real server time";

  // A request dated before our ownership was meant for an earlier owner.
  EXPECT_EQ(r.Convert("CLIPBOARD", "UTF8_STRING", prop, time - 1), xcb_atom_t{XCB_NONE});
  ASSERT_EQ(r.Convert("CLIPBOARD", "UTF8_STRING", prop, time), prop);
  EXPECT_EQ(r.Get(prop, true).value, text);

  // An obsolete client names no property: the answer goes to the target's name.
  const xcb_atom_t utf8 = r.Atom("UTF8_STRING");
  ASSERT_EQ(r.Convert("CLIPBOARD", "UTF8_STRING", XCB_NONE), utf8);
  EXPECT_EQ(r.Get(utf8, true).value, text);

  // MULTIPLE: the refused pair comes back with property None, the others are served.
  const xcb_atom_t p1 = r.Atom("VX_TEST_P1"), p2 = r.Atom("VX_TEST_P2"), p3 = r.Atom("VX_TEST_P3");
  r.Set(prop, r.Atom("ATOM_PAIR"), {utf8, p1, r.Atom("image/png"), p2, r.Atom("STRING"), p3});
  ASSERT_EQ(r.Convert("CLIPBOARD", "MULTIPLE", prop), prop);
  auto pairs = r.Get(prop, true);
  ASSERT_EQ(pairs.type, r.Atom("ATOM_PAIR"));
  ASSERT_EQ(pairs.value.size(), 6u * 4);
  std::vector<xcb_atom_t> got(6);
  std::memcpy(got.data(), pairs.value.data(), pairs.value.size());
  EXPECT_EQ(got, (std::vector<xcb_atom_t>{utf8, p1, r.Atom("image/png"), XCB_NONE, r.Atom("STRING"),
                                          p3}));
  EXPECT_EQ(r.Get(p1, true).value, text);
  EXPECT_EQ(r.Get(p2, true).type, xcb_atom_t{XCB_NONE}) << "nothing written for the refused pair";
  EXPECT_EQ(r.Get(p3, true).value, "caf\xe9");

  // MULTIPLE without a property is not a request.
  EXPECT_EQ(r.Convert("CLIPBOARD", "MULTIPLE", XCB_NONE), xcb_atom_t{XCB_NONE});
}

TEST_F(OwnerTest, LosesTheClipboardToAnotherClientAndTakesItBack) {
  auto bytes = OwnWatched(TextOffer("ours"));
  base::RunOptions options;
  options.stdinData = "theirs";
  options.timeout = std::chrono::seconds(10);
  auto copy = base::Run("xclip", {"-in", "-selection", "clipboard"}, options);
  ASSERT_TRUE(copy.has_value() && copy->Success());
  EXPECT_TRUE(WaitUntil([&] { return !owner_->Owns(SelectionName::Clipboard); }));
  EXPECT_TRUE(bytes.expired()) << "the offer is dropped with the ownership";
  EXPECT_EQ(XclipOut("clipboard"), "theirs");

  ASSERT_THAT(owner_->Own(SelectionName::Clipboard, TextOffer("ours again")), IsOk());
  EXPECT_TRUE(owner_->Owns(SelectionName::Clipboard));
  EXPECT_EQ(XclipOut("clipboard"), "ours again");
  // The SelectionClear of the first loss is long processed; the second ownership stands.
  EXPECT_TRUE(owner_->Owns(SelectionName::Clipboard));
}

TEST_F(OwnerTest, OwnOwnsAndReleaseFromManyThreadsWhileReadersRead) {
  const std::vector<std::string> texts = {"first text", "second text", BigText(2'000'000)};
  std::atomic<bool> stop{false};
  std::atomic<int> failedOwns{0};
  std::vector<std::string> unexpected;
  std::mutex unexpectedMu;
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = 0; !stop; ++i) {
          const SelectionName which =
              i % 4 == 3 ? SelectionName::Primary : SelectionName::Clipboard;
          if (!owner_->Own(which, TextOffer(texts[(t + i) % texts.size()]))) ++failedOwns;
          (void)owner_->Owns(which);
          if (i % 5 == 4) owner_->Release(SelectionName::Primary);
        }
      });
    }
    for (int reader = 0; reader < 3; ++reader) {
      threads.emplace_back([&] {
        for (int i = 0; i < 8; ++i) {
          // A read may find the clipboard between owners only through xclip's own failure.
          auto out = XclipOut("clipboard");
          if (out && std::find(texts.begin(), texts.end(), *out) == texts.end()) {
            std::lock_guard<std::mutex> lock(unexpectedMu);
            unexpected.push_back(out->substr(0, 40));
          }
        }
      });
    }
    threads.erase(threads.begin() + 2, threads.end());  // waits for the readers
    stop = true;
  }
  EXPECT_EQ(failedOwns, 0);
  EXPECT_THAT(unexpected, ::testing::IsEmpty()) << "a read mixed two offers";
  ASSERT_THAT(owner_->Own(SelectionName::Clipboard, TextOffer("last")), IsOk());
  EXPECT_EQ(XclipOut("clipboard"), "last");
}

TEST_F(OwnerTest, TheDestructorEndsATransferInFlight) {
  auto bytes = OwnWatched(TextOffer(BigText(5'000'000)));
  Requestor stalled;
  ASSERT_TRUE(stalled.StartIncr("UTF8_STRING", /*takeFirst=*/false));
  owner_.reset();
  EXPECT_TRUE(bytes.expired()) << "the transfer outlived its owner";
  EXPECT_EQ(XclipOut("clipboard"), std::nullopt) << "the clipboard has no owner any more";
}

// The connection ends while Own waits for the server to confirm the ownership: Own reports the
// broken connection (it used to wait forever for a lock it held itself).
TEST(SelectionOwnerBrokenTest, OwnReportsAConnectionThatEndsBeforeTheServerConfirms) {
  XvfbServer x;
  if (!x.Ok()) VX_SKIP_WITHOUT_DISPLAY(x.Problem());
  constexpr std::uint8_t kGetSelectionOwner = 23;
  CuttingProxy proxy(x.Display(), kGetSelectionOwner);
  ASSERT_TRUE(proxy.Ok()) << "no free display for the proxy";
  ScopedEnv display("DISPLAY", proxy.Display());
  ScopedEnv wayland("WAYLAND_DISPLAY", "");
  auto owner = SelectionOwner::Open();
  ASSERT_TRUE(owner.has_value()) << owner.error().Message();
  proxy.Arm();
  EXPECT_THAT((*owner)->Own(SelectionName::Clipboard, TextOffer("never confirmed")),
              ErrorIs(ErrConnection));
  EXPECT_TRUE(proxy.Cut()) << "the connection ended elsewhere than at the ownership check";
  EXPECT_FALSE((*owner)->Owns(SelectionName::Clipboard));
}

TEST(SelectionOwnerOpenTest, RefusesWithoutAnXDisplayOrUnderWayland) {
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    auto o = SelectionOwner::Open();
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().Message(), "Wayland session: the X server does not see the clipboard");
  }
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    ScopedEnv display("DISPLAY", "");
    auto o = SelectionOwner::Open();
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().Message(), "DISPLAY is not set");
  }
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    ScopedEnv display("DISPLAY", ":9999");
    auto o = SelectionOwner::Open();
    ASSERT_FALSE(o.has_value());
    EXPECT_THAT(o.error().Message(), HasSubstr("cannot connect to X display \":9999\""));
  }
}

}  // namespace
}  // namespace vellumix::x11
