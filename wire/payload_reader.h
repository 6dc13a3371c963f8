// The pieces of a board's JSON, read exactly as a board writes them: the
// card's and the status's readers share them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/limits.h"

struct PayloadReader {
  const char* at;
  const char* end;
};

// TEXT next, and then past it.
bool payload_take(PayloadReader& in, const char* text);
// A JSON number as a board writes one: digits, no sign, no leading zero,
// at most MAX.
bool payload_number(PayloadReader& in, std::uint64_t max, std::uint64_t& value);
// Characters up to the closing quote, each one OK for the field, at most
// MAX, into OUT (MAX + 1 bytes); at least one.
bool payload_string(PayloadReader& in, bool (*ok)(char), std::size_t max, char* out);
bool payload_name_char(char c);
bool payload_hex_char(char c);
bool payload_time_char(char c);
// "2026-12-23T22:40:01.123Z", a day that exists.
bool payload_utc_time(const char* t);

// The fields a card and a status end with, read from just inside the
// time's opening quote through the closing brace: nullptr, or which field
// is wrong.
const char* payload_time_tail(PayloadReader& in, char (&time)[utc_time_size], bool& synced);
