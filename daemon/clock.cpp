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
