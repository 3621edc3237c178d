/*
 * Builds Time values and checks clips before they are stored. A Time is kept as whole seconds plus
 * a nanosecond part in [0, 1e9); FromSysTime and FromUnix both establish that form, and the
 * defaulted comparison in the header relies on it.
 */
#include "domain/clip.h"

#include <utility>

#include "base/strings.h"

namespace vellumix::domain {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
}  // namespace

Time Time::FromSysTime(SysNanos t) {
  // Flooring, unlike truncation, keeps the remainder from going negative: half a second before the
  // epoch becomes second -1 with 500000000 nanoseconds.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  Time out;
  out.seconds_ = seconds;
  out.nanos_ = static_cast<std::int32_t>((t - seconds).count());
  return out;
}

Time Time::FromUnix(std::int64_t seconds, std::int64_t nanos) {
  seconds += nanos / kNanosPerSecond;
  nanos %= kNanosPerSecond;
  // Division and remainder truncate towards zero, so a negative remainder borrows one second:
  // FromUnix(0, -1) becomes second -1 and 999999999 nanoseconds.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  Time out;
  out.seconds_ = std::chrono::sys_seconds{std::chrono::seconds{seconds}};
  out.nanos_ = static_cast<std::int32_t>(nanos);
  return out;
}

Time Time::Now() {
  return FromSysTime(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

Time::SysNanos Time::SysTime() const {
  return SysNanos{seconds_.time_since_epoch()} + std::chrono::nanoseconds{nanos_};
}

base::Status Clip::Validate() const {
  if (!Type.IsKnown()) {
    return base::Error(ErrInvalidClipType).WithDetail(base::Quote(Type.String()));
  }
  if (Hash.empty()) return base::Error(ErrEmptyHash);
  if (CreatedAt.IsZero()) return base::Error(ErrZeroCreatedAt);
  if (Type == ClipType::kText && Content.empty()) return base::Error(ErrEmptyTextContent);
  if (Type == ClipType::kImage && !Content.empty()) {
    return base::Error(ErrInvalidClipType).WithDetail("image clip must not have Content");
  }
  return base::Ok();
}

Clip NewTextClip(std::string content, std::string hash) {
  Clip clip;
  clip.Type = ClipType::Text();
  clip.Content = std::move(content);
  clip.Hash = std::move(hash);
  clip.CreatedAt = Time::Now();
  return clip;
}

base::Status Validate(const Clip* clip) {
  if (clip == nullptr) return base::Error(ErrInvalidClipType);
  return clip->Validate();
}

}  // namespace vellumix::domain
