// A time as the payloads give it, worked out in 64 bits.
#pragma once

#include <cstdint>

#include "wire/limits.h"

// "2026-12-23T22:40:01.123Z", utc_time_size with its terminator.
void utc_time_text(std::int64_t time_ms, char (&text)[utc_time_size]);
// The inverse: TEXT as utc_time_text writes it, in milliseconds since 1970;
// false when it is not such a time (a date that does not exist included).
bool utc_time_ms(const char* text, std::int64_t& time_ms);
// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
