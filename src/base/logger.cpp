/*
 * Turns log records into single text lines and hands each to a sink, which is standard error
 * unless the logger was given another. Log drops records below the threshold, formats the line
 * before taking the lock, and holds the lock only while the sink runs. The message, keys, string
 * values and error texts all go through LogValueText, which decides on quoting. The default logger
 * sits in one shared slot behind its own mutex, and Fatal uses no Logger at all.
 */
#include "base/logger.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "base/strings.h"
#include "base/unicode_internal.h"

namespace vellumix::base {

namespace {

// Writes the whole line to standard error with as few write(2) calls as the kernel allows, so
// that a line is not split even when another process shares the stream.
void writeStderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a failing standard error.
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      // A backslash alone is left bare; DEL is left bare as well.
      if (b == ' ' || b == '=' || b == '"' || b < 0x20) return true;
      // Plain ASCII is stepped over byte by byte; only bytes from 0x80 up need decoding.
      s.remove_prefix(1);
      continue;
    }
    const DecodedRune d = DecodeRune(s);
    // Every space character beyond ASCII is also outside the printable set.
    if (!d.valid || !IsPrint(d.cp)) return true;
    s.remove_prefix(static_cast<std::size_t>(d.width));
  }
  return false;
}

std::string_view levelText(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  // Reached only by a number cast to Level that matches no enumerator.
  return "INFO";
}

// The shortest decimal digits that read back as the same double, in exponent form ("1.5e+06",
// "2e-05") when the decimal exponent is below -4 or at least 6, plain otherwise ("0.25", "1500").
std::string formatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out;
  // signbit also catches negative zero, which prints as "-0"; a test for v < 0 would miss it.
  if (std::signbit(v)) {
    out.push_back('-');
    v = -v;
  }
  if (v == 0) return out + "0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  // Drops the point and keeps the digits: 1500 arrives as "1.5e+03" and leaves digits "15" with
  // exponent 3.
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  const std::string_view expText = sci.substr(e + 1);
  // from_chars rejects a leading '+', so it is skipped; a '-' is accepted.
  std::from_chars(expText.data() + (expText[0] == '+' ? 1 : 0), expText.data() + expText.size(),
                  exp);
  const int nd = static_cast<int>(digits.size());
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits, so 6 is written as "06".
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
  }
  // Fixed form: `dp` digits before the decimal point.
  const int dp = exp + 1;
  // The value is below 1, and -dp zeros go between the point and the digits. For 0.0025 the digits
  // are "25" and exp is -3, so dp is -2 and two zeros are written.
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-dp), '0');
    out += digits;
  } else if (dp >= nd) {
    // A whole number, filled up with zeros: 1500 has dp 4 and two digits, so two zeros follow
    // "15".
    out += digits;
    out.append(static_cast<std::size_t>(dp - nd), '0');
  } else {
    // The point falls inside the digits: 12.5 has digits "125" and dp 2, giving "12", the point,
    // then "5".
    out.append(digits, 0, static_cast<std::size_t>(dp));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(dp));
  }
  return out;
}

void appendValue(std::string& out, const Attr::Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Strings and error messages can hold any text and so pass the quoting check; the other
        // types are appended directly.
        if constexpr (std::is_same_v<T, std::string>) {
          out += LogValueText(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out += formatFloat(v);
        } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
          out += FormatDuration(v);
        } else if constexpr (std::is_same_v<T, base::Error>) {
          out += LogValueText(v.Message());
        }
      },
      value);
}

// RFC 3339 in local time with milliseconds (truncated) and the zone offset, or Z for UTC.
void appendTime(std::string& out, std::chrono::system_clock::time_point now) {
  // floor rounds towards the past, so millis stays within 0 to 999 even before the epoch: 1 ms
  // before it gives second -1 and millis 999.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(now);
  const auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  const std::time_t t = std::chrono::system_clock::to_time_t(secs);
  const int millis = static_cast<int>((ms - secs).count());
  std::tm tm{};
  // The result goes into the caller's own tm. This matters because Log formats outside its lock,
  // so several threads may be here at once.
  localtime_r(&t, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  out.append(buf, static_cast<std::size_t>(n));
  const long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out.push_back('Z');
    return;
  }
  // The sign is taken off before dividing and printed separately: an offset of -12600 seconds is
  // 210 minutes, written "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                    minutes % 60);
  out.append(buf, static_cast<std::size_t>(n));
}

std::mutex& defaultMu() {
  // A function-local static is built on first use, so logging also works from the initialisers of
  // other static objects.
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Logger>& defaultSlot() {
  static std::shared_ptr<Logger> logger = std::make_shared<Logger>(Level::Info);
  return logger;
}

}  // namespace

std::string LogValueText(std::string_view s) { return needsQuoting(s) ? Quote(s) : std::string(s); }

std::string FormatRecord(std::chrono::system_clock::time_point now, Level level,
                         std::string_view msg, Attrs attrs) {
  std::string line;
  line.reserve(64 + msg.size() + attrs.size() * 24);
  line += "time=";
  appendTime(line, now);
  line += " level=";
  line += levelText(level);
  line += " msg=";
  line += LogValueText(msg);
  for (const Attr& attr : attrs) {
    line.push_back(' ');
    line += LogValueText(attr.key);
    line.push_back('=');
    appendValue(line, attr.value);
  }
  line.push_back('\n');
  return line;
}

Logger::Logger(Level threshold) : Logger(threshold, writeStderr) {}

Logger::Logger(Level threshold, Sink sink) : threshold_(threshold), sink_(std::move(sink)) {}

void Logger::Log(Level level, std::string_view msg, Attrs attrs) {
  if (!Enabled(level)) return;
  const std::string line = FormatRecord(std::chrono::system_clock::now(), level, msg, attrs);
  MutexLock lock(mu_);
  // The sink runs with mu_ held, so it must not log through this same logger.
  sink_(line);
}

std::shared_ptr<Logger> Logger::Default() {
  std::lock_guard lock(defaultMu());
  // The pointer is copied under the lock, so the caller's logger stays alive even if SetDefault
  // replaces it right afterwards.
  return defaultSlot();
}

void Logger::SetDefault(std::shared_ptr<Logger> logger) {
  if (!logger) return;
  std::lock_guard lock(defaultMu());
  defaultSlot() = std::move(logger);
}

void Fatal(std::string_view msg) {
  const std::string record = FormatRecord(std::chrono::system_clock::now(), Level::Error, msg, {});
  std::fwrite(record.data(), 1, record.size(), stderr);
  // Flushed here because abort is not required to flush open streams.
  std::fflush(stderr);
  std::abort();
}

}  // namespace vellumix::base
