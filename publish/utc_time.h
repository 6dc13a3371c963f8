// A time as the payloads give it, worked out in 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>

// "2026-12-23T22:40:01.123Z" and its terminator.
constexpr std::size_t utc_time_size = 25;
void utc_time_text(std::int64_t time_ms, char (&text)[utc_time_size]);
