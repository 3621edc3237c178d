/*
 * Builds every derived form of an Error by copying it and changing the copy, so the original stays
 * usable and identities and errno travel along. Text changes go through WithMessage, while Mark
 * and Is compare the addresses of ErrorKind objects, not their text.
 */
#include "base/error.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vellumix::base {

Error Error::FromErrno(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  Error e(std::move(text));
  e.errno_ = errnum;
  return e;
}

Error Error::Wrap(std::string_view prefix) const {
  std::string text;
  text.reserve(prefix.size() + 2 + message_.size());
  text.append(prefix).append(": ").append(message_);
  return WithMessage(std::move(text));
}

Error Error::WithMessage(std::string message) const {
  Error e(*this);
  e.message_ = std::move(message);
  return e;
}

Error Error::WithDetail(std::string_view detail) const {
  std::string text = message_;
  text += ": ";
  text += detail;
  return WithMessage(std::move(text));
}

Error Error::Mark(const ErrorKind& kind) const {
  Error e(*this);
  // Marking twice with the same kind leaves a single entry.
  if (!e.Is(kind)) e.kinds_.push_back(&kind);
  return e;
}

bool Error::Is(const ErrorKind& kind) const {
  return std::find(kinds_.begin(), kinds_.end(), &kind) != kinds_.end();
}

}  // namespace vellumix::base
