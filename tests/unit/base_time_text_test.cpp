/*
 * Formats fixed instants with FormatUTC under several TZ settings and expects the same zero-padded
 * text each time.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/scoped_env.h"

namespace vellumix::base {
namespace {

using namespace std::chrono;

// Stored times are UTC whatever the local time zone, including across a date line.
TEST(TimeTextTest, FormatsUTCWhateverTheLocalZone) {
  struct Case {
    sys_seconds t;
    const char* want;
  };
  // A slip into local time would change even the year: 2026-12-31T23:59:59Z is already 2027 in
  // Tokyo, and 1970-01-01T00:00:00Z is still 1969 in Los Angeles.
  const Case cases[] = {
      {sys_days{2026y / March / 1} + 13h + 55min + 55s, "2026-03-01T13:55:55Z"},
      {sys_days{2026y / December / 31} + 23h + 59min + 59s, "2026-12-31T23:59:59Z"},
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
      {sys_days{2024y / February / 29} + 9h + 5min + 7s, "2024-02-29T09:05:07Z"},
  };
  for (const char* zone : {"Asia/Tokyo", "America/Los_Angeles", "UTC"}) {
    testing::ScopedEnv env;
    env.Set("TZ", zone);
    // Setting TZ alone need not reach localtime_r, which may keep using the zone loaded earlier.
    tzset();
    for (const Case& c : cases) EXPECT_EQ(FormatUTC(c.t), c.want) << zone;
  }
  // Runs after the last env is destroyed, so libc rereads TZ as it stands then.
  tzset();
}

}  // namespace
}  // namespace vellumix::base
