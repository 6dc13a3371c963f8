// Digits without the C library's formatting: for the journal's records and
// the payloads.
#pragma once

#include <cstddef>
#include <cstdint>

// Appends VALUE in decimal (at least WIDTH digits) at TEXT + LENGTH; the
// caller's buffer has room for 20 more.
std::size_t append_decimal(char* text, std::size_t length, std::uint64_t value, int width);
