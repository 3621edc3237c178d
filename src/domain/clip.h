#pragma once
// The clip record: one entry of the clipboard history, its kind, the rules a clip must satisfy
// before it is stored, and its truncated display form.
//
// Clip, ClipType and Time are plain values; copying a Clip copies every field and the receiver
// owns its copy.
//
// THREAD-SAFETY: values and pure functions; no shared state.

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumix::domain {

// The fixed errors of Validate. Wrapped forms of ErrInvalidClipType still satisfy
// `err.Is(ErrInvalidClipType)`.
inline constexpr base::ErrorKind ErrInvalidClipType{"invalid clip type"};
inline constexpr base::ErrorKind ErrEmptyHash{"hash must not be empty"};
inline constexpr base::ErrorKind ErrZeroCreatedAt{"created_at must not be zero"};
inline constexpr base::ErrorKind ErrEmptyTextContent{"text clip must have non-empty content"};

// The kind of a clip, held as its text. Exactly two values are known, "text" and "image"; any
// other text can be held (a row from elsewhere, a bad input) and is rejected by Validate.
class ClipType {
 public:
  static constexpr std::string_view kText = "text";
  static constexpr std::string_view kImage = "image";

  static ClipType Text() { return ClipType(kText); }
  static ClipType Image() { return ClipType(kImage); }

  // The empty type, which is not known.
  ClipType() = default;
  explicit ClipType(std::string_view value) : value_(value) {}

  // True exactly for "text" and "image", compared byte for byte.
  bool IsKnown() const { return value_ == kText || value_ == kImage; }
  // The text itself; this is how a clip type is printed in log lines.
  const std::string& String() const { return value_; }

  bool operator==(const ClipType&) const = default;
  bool operator==(std::string_view other) const { return value_ == other; }

 private:
  std::string value_;
};

// A UTC time point with nanosecond precision whose default value is the zero time point,
// 0001-01-01T00:00:00Z (a range std::chrono::sys_time<nanoseconds> cannot reach). Times between
// the years 1678 and 2261 convert to and from sys_time<nanoseconds> without loss.
class Time {
 public:
  using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

  // The zero time point.
  constexpr Time() = default;
  // `t` as a Time (sys_time is UTC by definition).
  static Time FromSysTime(SysNanos t);
  // Whole seconds since the Unix epoch plus a nanosecond part; `nanos` is normalised into
  // [0, 1e9) by moving whole seconds into `seconds`.
  static Time FromUnix(std::int64_t seconds, std::int64_t nanos = 0);
  // The current wall-clock time.
  static Time Now();

  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }

  // Seconds since the Unix epoch, rounded towards the past, and the nanoseconds past that second.
  std::chrono::sys_seconds Seconds() const { return seconds_; }
  std::int32_t Nanoseconds() const { return nanos_; }
  // The time as sys_time<nanoseconds>. REQUIRES: the time lies within that type's range
  // (roughly years 1678 to 2261); the zero time point does not.
  SysNanos SysTime() const;

  auto operator<=>(const Time&) const = default;

 private:
  static constexpr std::chrono::sys_seconds kZeroSeconds{
      std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}};

  std::chrono::sys_seconds seconds_ = kZeroSeconds;
  std::int32_t nanos_ = 0;
};

// One entry of the clipboard history.
struct Clip {
  std::int64_t ID = 0;      // row id assigned by the database; 0 for a clip not yet stored
  ClipType Type;            // text or image
  std::string Content;      // the copied text (UTF-8); always empty for an image clip
  std::string ImagePath;    // path of the stored PNG; empty for text, and for an unsaved image
  std::string Hash;         // 64 lower-case hexadecimal digits (hash::Bytes / hash::String)
  bool IsFavorite = false;  // pinned: listed first, never pruned
  Time CreatedAt;           // when the clip was first recorded, in UTC

  // The first rule the clip breaks, or success. Rules in order: the type is known; the hash is
  // set; CreatedAt is not the zero time point; a text clip has content; an image clip has none.
  base::Status Validate() const;

  bool operator==(const Clip&) const = default;
};

// A fresh text clip: ID 0, type text, the given content and hash, no image path, not pinned,
// CreatedAt now (UTC, nanoseconds). Neither validates nor computes the hash.
Clip NewTextClip(std::string content, std::string hash);

// Validate for a clip given by pointer: an absent clip (nullptr) is ErrInvalidClipType unwrapped.
base::Status Validate(const Clip* clip);

}  // namespace vellumix::domain
