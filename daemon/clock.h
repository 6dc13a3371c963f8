// The daemons' two clocks: the monotonic one for every wait and timer (a
// clock set back or forward moves no deadline), the wall clock only for
// what a person or the site reads.
#pragma once

#include <cstdint>

// Milliseconds on CLOCK_MONOTONIC.
std::int64_t monotonic_ms();
// Milliseconds since 1970 (UTC) on CLOCK_REALTIME.
std::int64_t wall_ms();
// The start of the day NOW_MS is in, in the local time zone (in UTC
// when the zone cannot be told): ms since 1970.
std::int64_t local_midnight_ms(std::int64_t now_ms);
