// A time as the payloads give it, worked out in 64 bits.
#pragma once

#include <cstdint>

#include "wire/limits.h"

// "2026-12-23T22:40:01.123Z", utc_time_size with its terminator.
void utc_time_text(std::int64_t time_ms, char (&text)[utc_time_size]);
