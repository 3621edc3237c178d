#pragma once
// Error values and Result<T>: the only way failures cross a component boundary.
//
// An Error carries its full message text and the identities (ErrorKind sentinels) it wraps, so
// that `err.Is(kind)` holds through any number of wrappings. Wrapping adds a prefix the way the
// messages are written ("history: insert: exec: <inner>").
//
// THREAD-SAFETY: Error and Result are values; copies may be used from any thread.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumix::base {

// A fixed error value that callers test for. Its identity is its address, so declare each one
// once, as an `inline constexpr` (or `extern const`) object in the owning component's header:
//   inline constexpr base::ErrorKind ErrInvalidSetting{"settings: invalid value"};
struct ErrorKind {
  std::string_view text;
};

class Error {
 public:
  // An error with a free-form message and no identity.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The sentinel itself: message is kind.text, Is(kind) holds.
  Error(const ErrorKind& kind)  // NOLINT(google-explicit-constructor): sentinels convert freely.
      : message_(kind.text), kinds_{&kind} {}

  // An error for a failed system call, from its errno value. The message is the C library's
  // description with a lower-case first letter ("permission denied", "no such file or directory").
  static Error FromErrno(int errnum);

  // Wraps with a prefix: the message becomes "<prefix>: <message>"; identities and errno are kept.
  [[nodiscard]] Error Wrap(std::string_view prefix) const;

  // Wraps with a message of the caller's own making (for forms such as "<cause>: \"<value>\""
  // where the inner text is not at the end). `message` is the whole new text; identities and errno
  // are kept.
  [[nodiscard]] Error WithMessage(std::string message) const;

  // The "<kind>: <detail>" form: the message becomes "<message>: <detail>"; identities and errno
  // are kept. `Error(ErrInvalidShortcut).WithDetail("empty")` reads
  // "hotkeys: invalid shortcut string: empty" and Is(ErrInvalidShortcut).
  [[nodiscard]] Error WithDetail(std::string_view detail) const;

  // Adds an identity without changing the text (for example a component's sentinel that stands
  // for the wrapped system error).
  [[nodiscard]] Error Mark(const ErrorKind& kind) const;

  const std::string& Message() const { return message_; }
  bool Is(const ErrorKind& kind) const;
  // The errno this error was made from through any wrapping, or 0.
  int Errno() const { return errno_; }

 private:
  std::string message_;
  std::vector<const ErrorKind*> kinds_;
  int errno_ = 0;
};

// std::expected<T, Error>, marked [[nodiscard]] (libstdc++ 12 does not mark expected itself).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const Error& e) : std::expected<T, Error>(std::unexpect, e) {}             // NOLINT
  Result(Error&& e) : std::expected<T, Error>(std::unexpect, std::move(e)) {}       // NOLINT
  Result(const ErrorKind& k) : std::expected<T, Error>(std::unexpect, Error(k)) {}  // NOLINT
};

template <>
class [[nodiscard]] Result<void> : public std::expected<void, Error> {
 public:
  using std::expected<void, Error>::expected;
  Result() = default;
  Result(const Error& e) : std::expected<void, Error>(std::unexpect, e) {}             // NOLINT
  Result(Error&& e) : std::expected<void, Error>(std::unexpect, std::move(e)) {}       // NOLINT
  Result(const ErrorKind& k) : std::expected<void, Error>(std::unexpect, Error(k)) {}  // NOLINT
};

using Status = Result<void>;

// A successful Status, for readability at return sites: `return base::Ok();`.
inline Status Ok() { return {}; }

}  // namespace vellumix::base

// VX_TRY(expr): evaluates a Result; on error returns the error from the enclosing function,
// otherwise yields the value (nothing for Result<void>).
#define VX_TRY(expr)                                                     \
  __extension__({                                                        \
    auto vx_try_result_ = (expr);                                        \
    if (!vx_try_result_.has_value()) {                                   \
      return ::vellumix::base::Error(std::move(vx_try_result_).error()); \
    }                                                                    \
    ::vellumix::base::detail::TakeValue(std::move(vx_try_result_));      \
  })

// VX_TRY_WRAP(expr, prefix): like VX_TRY, but the error returned is wrapped with `prefix`.
#define VX_TRY_WRAP(expr, prefix)                                   \
  __extension__({                                                   \
    auto vx_try_result_ = (expr);                                   \
    if (!vx_try_result_.has_value()) {                              \
      return vx_try_result_.error().Wrap(prefix);                   \
    }                                                               \
    ::vellumix::base::detail::TakeValue(std::move(vx_try_result_)); \
  })

namespace vellumix::base::detail {
template <class T>
T TakeValue(std::expected<T, Error>&& r) {
  return std::move(r).value();
}
inline void TakeValue(std::expected<void, Error>&&) {}
}  // namespace vellumix::base::detail
