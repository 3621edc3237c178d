#pragma once
// The process-wide structured text logger.
//
// One record is one line: time=<RFC 3339, milliseconds, zone offset> level=<LEVEL> msg=<message>
// followed by key=value for every attribute in the order the caller passed them. Strings are
// quoted as base::Quote does when empty or when they hold a space, '=', '"', a control
// character, a non-printable or space character beyond ASCII, or invalid UTF-8. Durations print in
// the compact form (1.5s, 250ms, 1m30s, 3.2µs); errors print their message text.
//
// Usage:
//   log.Info("clip stored", {{"id", clip.ID}, {"type", "text"}, {"took", elapsed}});
//   log.Error("failed to open database", {{"error", err}});
//
// THREAD-SAFETY: every member may be called from any thread; whole lines are written under a
// lock so lines from concurrent tasks never interleave.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/mutex.h"

namespace vellumix::base {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// One key and its value. The value is kept as it was given and formatted only when the record
// passes the threshold.
struct Attr {
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool,
                             std::chrono::nanoseconds, Error>;

  Attr(std::string_view k, std::string_view v) : key(k), value(std::string(v)) {}
  Attr(std::string_view k, const char* v) : key(k), value(std::string(v)) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v) {}
  Attr(std::string_view k, std::string&& v) : key(k), value(std::move(v)) {}
  Attr(std::string_view k, bool v) : key(k), value(v) {}
  Attr(std::string_view k, int v) : key(k), value(static_cast<std::int64_t>(v)) {}
  Attr(std::string_view k, long v) : key(k), value(static_cast<std::int64_t>(v)) {}
  Attr(std::string_view k, long long v) : key(k), value(static_cast<std::int64_t>(v)) {}
  Attr(std::string_view k, unsigned v) : key(k), value(static_cast<std::uint64_t>(v)) {}
  Attr(std::string_view k, unsigned long v) : key(k), value(static_cast<std::uint64_t>(v)) {}
  Attr(std::string_view k, unsigned long long v) : key(k), value(static_cast<std::uint64_t>(v)) {}
  Attr(std::string_view k, double v) : key(k), value(v) {}
  template <class Rep, class Period>
  Attr(std::string_view k, std::chrono::duration<Rep, Period> d)
      : key(k), value(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}
  Attr(std::string_view k, const Error& e) : key(k), value(e) {}

  std::string key;
  Value value;
};

using Attrs = std::initializer_list<Attr>;

class Logger {
 public:
  // Receives one finished line (ending in '\n'). Called under the logger's lock.
  using Sink = std::function<void(std::string_view line)>;

  // A logger writing to standard error.
  explicit Logger(Level threshold);
  // A logger writing to `sink` (tests capture lines this way).
  Logger(Level threshold, Sink sink);

  bool Enabled(Level level) const {
    return static_cast<int>(level) >= static_cast<int>(threshold_);
  }

  void Log(Level level, std::string_view msg, Attrs attrs = {});
  void Debug(std::string_view msg, Attrs attrs = {}) { Log(Level::Debug, msg, attrs); }
  void Info(std::string_view msg, Attrs attrs = {}) { Log(Level::Info, msg, attrs); }
  void Warn(std::string_view msg, Attrs attrs = {}) { Log(Level::Warn, msg, attrs); }
  void Error(std::string_view msg, Attrs attrs = {}) { Log(Level::Error, msg, attrs); }

  // The process-wide default (for code that is not handed a logger). Until SetDefault is called
  // it is an INFO logger on standard error.
  static std::shared_ptr<Logger> Default();
  // A null logger is ignored, so Default() never returns null.
  static void SetDefault(std::shared_ptr<Logger> logger);

 private:
  Level threshold_;
  Mutex mu_;
  Sink sink_ GUARDED_BY(mu_);
};

// A programming error: writes one ERROR record with `msg` to standard error (whatever the default
// logger is) and aborts. For broken preconditions only, never for failures the program can meet.
[[noreturn]] void Fatal(std::string_view msg);

// Formats one record without writing it (exposed for tests). `now` is the wall-clock time.
std::string FormatRecord(std::chrono::system_clock::time_point now, Level level,
                         std::string_view msg, Attrs attrs);

// Quotes `s` when the log's rule requires it, else returns it unchanged.
std::string LogValueText(std::string_view s);

}  // namespace vellumix::base
