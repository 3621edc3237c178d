#include "base/time_text.h"

#include <fmt/format.h>

namespace vellumix::base {

std::string FormatUTC(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  // Calendar arithmetic on the time point itself: no C library call that would read TZ.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string NowUTC() {
  return FormatUTC(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace vellumix::base
