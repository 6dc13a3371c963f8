// The one number parser of the settings: decimal digits, or with HEX
// allowed "0x" or "0X" and hexadecimal digits; no sign, no blank, no
// octal (leading zeros are decimal).
#pragma once

#include <cstddef>
#include <cstdint>

// TEXT's LENGTH bytes as a number of at most LIMIT: false when malformed or
// past LIMIT.
bool setting_number(const char* text, std::size_t length, bool hex, std::uint64_t limit,
                    std::uint64_t* value);
