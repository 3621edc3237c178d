#pragma once
// The CLIPBOARD and PRIMARY selections owned in-process: vellumix takes a selection with a window
// of its own and answers other clients' requests itself, instead of leaving an xclip or xsel
// child to do it.
//
// A SelectionOwner has its own X connection, an unmapped window and one serving thread. An offer
// is a list of formats (a target name and its bytes); the serving thread answers TARGETS,
// TIMESTAMP, MULTIPLE and every target of the offer, and refuses the rest. Data larger than one
// chunk goes through the incremental (INCR) protocol, each transfer driven by the requestor's
// deletions of its property, so any number of requestors are served at once and none waits on
// another. A requestor that stops taking chunks is dropped after kServeTimeout; one whose window
// goes away is dropped at once.
//
// Memory: an offer's bytes are held once, shared by every transfer that sends them (the chunks
// are written to the server straight from the shared buffer). Releasing or losing the selection
// drops the offer; transfers still in flight keep its bytes until they end.
//
// THREAD-SAFETY: Own, Owns, Release and Window may be called from any thread while the serving
// thread runs. Own and Release are serialised against each other.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/x11/selection.h"

namespace vellumix::x11 {

enum class SelectionName { Clipboard, Primary };  // CLIPBOARD, PRIMARY

// A requestor that does not take an INCR chunk (delete the property) within this long is dropped.
inline constexpr std::chrono::milliseconds kServeTimeout{2000};

// How a format's bytes are turned into what is sent.
enum class Conversion {
  None,    // sent as they are
  Latin1,  // UTF-8 text sent as ISO 8859-1 (characters outside it become '?'), converted on request
};

struct Format {
  std::string target;                       // the target name ("UTF8_STRING", "image/png")
  std::shared_ptr<const std::string> data;  // shared, never copied per request
  std::string type{};                       // the property type to answer with; empty: the target
  Conversion conversion = Conversion::None;
};

// What one ownership offers, in order of preference.
struct Offer {
  std::vector<Format> formats;
};

// UTF-8 text as UTF8_STRING, text/plain;charset=utf-8, text/plain, STRING (ISO 8859-1: the same
// buffer when the text is ASCII, else converted on request) and TEXT (answered as UTF8_STRING).
// The text is held once, whatever the number of formats.
Offer TextOffer(std::string text);
// PNG bytes as image/png.
Offer ImageOffer(std::string png);

// What Own gives when the server did not hand us the selection (another client took it at once,
// or the server refused our request).
inline constexpr base::ErrorKind ErrOwnRefused{"x11: the X server did not hand us the selection"};

class SelectionOwner {
 public:
  // Opens a connection to DISPLAY (under x11::ConnectMutex), creates our window and starts the
  // serving thread. Errors: "Wayland session: the X server does not see the clipboard"
  // (WAYLAND_DISPLAY set), "DISPLAY is not set", "cannot connect to X display "<d>" (xcb error
  // N)", and a few for refused setup requests.
  static base::Result<std::unique_ptr<SelectionOwner>> Open();

  // Gives up both selections if still ours, ends the serving thread and joins it. Transfers in
  // flight are abandoned (their requestors time out).
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // Takes `which` with `offer`, replacing any previous offer of ours, at a server timestamp (never
  // CurrentTime), and returns once the server confirms our window as the owner. Errors:
  // ErrConnection (the connection failed, or the server did not answer in time), ErrOwnRefused.
  base::Status Own(SelectionName which, Offer offer);

  // True from a successful Own until another client takes the selection or Release.
  bool Owns(SelectionName which) const;

  // Gives the selection up (the owner becomes None if it is still ours) and drops the offer.
  void Release(SelectionName which);

  // Our window: an owner-change event naming it is our own ownership.
  WindowID Window() const;

  class Impl;

 private:
  explicit SelectionOwner(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumix::x11
