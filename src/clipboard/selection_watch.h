#pragma once
// The clipboard seen in-process on X11: change events that wake the monitor, and reads that need
// no tool.
//
// The X server reports every change of the CLIPBOARD selection's owner through the XFixes
// extension (owner set, owner window destroyed, owner client closed); copying in any X client,
// and a Wayland client through XWayland, sets the owner again. A ChangeWatch waits for those
// events and reads what the owner offers over the same connection (platform/x11/selection.h), by
// the same rules as the tools: a password manager's secret is not read, an image wins over text,
// and the exact bytes are kept. Where there is no such connection the monitor polls with the tools.
//
// THREAD-SAFETY: a ChangeWatch is used by one task at a time (the monitor's task); the context
// given to Wait and Read may be cancelled from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vellumix::clipboard {

// What one look at the clipboard found.
struct Look {
  enum class Kind {
    Empty,        // no owner, or nothing offered that is recorded (no text, no image)
    Secret,       // a password manager's secret: not read, not recorded
    Text,         // `bytes` holds the text
    Image,        // `bytes` holds the image as the owner sent it
    TextFailed,   // reading the text failed: `error`
    ImageFailed,  // reading the image failed: `error`
    TooLarge,     // the content exceeds the size limit of its kind; `error` says which
  };
  Kind kind = Kind::Empty;
  std::string bytes;
  std::optional<base::Error> error;
  // Which ownership of the clipboard the content came from: a number that differs for every
  // owner (and every new ownership by the same owner); 0 when unknown (the tools do not tell).
  std::uint64_t ownership = 0;
  // The owner changed while the look ran, so its parts may describe different contents.
  bool raced = false;
  // TooLarge: the content was an image (else text), and the limit it exceeded in bytes.
  bool image = false;
  std::size_t limit = 0;
};

// Image targets read in-process, in order of preference: the types the image store decodes.
inline constexpr std::string_view kImageTargets[] = {"image/png",
                                                     "image/jpeg",
                                                     "image/bmp",
                                                     "image/x-bmp",
                                                     "image/tiff",
                                                     "image/x-icon",
                                                     "image/vnd.microsoft.icon"};
// Text targets, in order of preference. STRING is taken only when nothing better is offered.
inline constexpr std::string_view kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                    "STRING"};

// Largest text read in-process: a larger one is not recorded (and never held in memory whole).
inline constexpr std::size_t kMaxTextBytes = 64 * 1024 * 1024;

// The application that put the content on the clipboard, as far as the X server tells: the
// process of the client that owns the selection's window and the window's WM_CLASS; where the
// owner's process cannot be found, those of the window that had the focus when the owner changed.
// Empty fields are unknown.
struct OwnerApplication {
  std::string processName;  // the process's name as /proc/PID/comm gives it
  std::string instance;     // WM_CLASS instance name
  std::string className;    // WM_CLASS class name

  bool operator==(const OwnerApplication&) const = default;
};

class ChangeWatch {
 public:
  enum class State {
    Changed,  // the owner changed since the previous Wait (also while a Read ran)
    Timeout,  // the time given to Wait passed without a change
    Done,     // the context ended
    Broken,   // the connection failed; the watch is of no further use (see Problem)
  };

  virtual ~ChangeWatch() = default;

  // Waits for a change of owner, until `until` passes (forever without it) or `ctx` ends. Changes
  // that arrived since the previous call are reported at once, several as one.
  virtual State Wait(const base::Context& ctx, std::optional<base::Clock::time_point> until) = 0;

  // Looks at the clipboard now: every transfer of the look is bounded in time and size.
  virtual Look Read(const base::Context& ctx) = 0;

  // Why the watch broke (valid after Wait returned Broken).
  virtual base::Error Problem() const = 0;

  // The application of the current owner (see OwnerApplication); all empty when unknown. Reads
  // nothing of the content.
  virtual OwnerApplication Application() { return {}; }

  // The window that owns the clipboard now, asked of the server; 0 when none or unknown.
  virtual std::uint32_t OwnerWindow() { return 0; }
};

// Opens a watch on the X display named by DISPLAY, with `maxImageBytes` as the largest image it
// reads. Fails under Wayland (WAYLAND_DISPLAY set: the text tools then talk to the compositor,
// whose clipboard the X server does not see), without a display, and when the server lacks
// XFixes.
base::Result<std::unique_ptr<ChangeWatch>> OpenSelectionWatch(std::size_t maxImageBytes);

using ChangeWatchOpener = std::function<base::Result<std::unique_ptr<ChangeWatch>>()>;

// The opener the program uses: OpenSelectionWatch with the image store's size limit.
ChangeWatchOpener DefaultWatchOpener();

}  // namespace vellumix::clipboard
