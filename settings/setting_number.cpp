/*
 * Reads a whole number digit by digit and writes VALUE only when all of the text is good.
 */
#include "settings/setting_number.h"

bool setting_number(const char* text, std::size_t length, bool hex, std::uint64_t limit,
                    std::uint64_t* value) {
  std::uint64_t base = 10;
  // A bare "0x" stays decimal and fails at the x.
  if (hex && length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
    length -= 2;
  }
  if (length == 0) {
    return false;
  }
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a') + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A') + 10;
    } else {
      return false;
    }
    // Checked after each digit, so LIMIT must leave room in 64 bits for one digit more: with 255,
    // "256" goes 2, 25, 256 and is refused.
    v = v * base + digit;
    if (v > limit) {
      return false;
    }
  }
  *value = v;
  return true;
}
