/*
 * Reads the system clocks in whole milliseconds and finds local midnight through the C library's
 * calendar conversion.
 */
#include "daemon/clock.h"

#include <ctime>

namespace {

std::int64_t clock_ms(clockid_t clock) {
  timespec t = {};
  (void)clock_gettime(clock, &t);  // cannot fail with these arguments
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

std::int64_t monotonic_ms() { return clock_ms(CLOCK_MONOTONIC); }

std::int64_t wall_ms() { return clock_ms(CLOCK_REALTIME); }

std::int64_t local_midnight_ms(std::int64_t now_ms) {
  const auto t = static_cast<time_t>(now_ms / 1000);
  tm local = {};
  if (localtime_r(&t, &local) == nullptr) {
    // Adding a day before the second remainder keeps times before 1970 right: -1 gives -86400000.
    return now_ms - ((now_ms % 86400000) + 86400000) % 86400000;
  }
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Lets mktime work out whether summer time held at midnight, which can differ from now.
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&local)) * 1000;
}
